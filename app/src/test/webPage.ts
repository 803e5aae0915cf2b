// What a command rejects with when a captive portal's or a proxy's page answered in place of
// the service.

export const webPageReply = {
  kind: 'reply',
  status: 0,
  message: 'unreadable reply from Brindlewick: it answered with a web page',
};
