// To be built: the ticket panel and its history.

export function TicketPanel(_props: { id: number }) {
  return null;
}
