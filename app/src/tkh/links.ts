// Links into TKH, and which of its agents run on a hosted model.

const hostedNames = ['claude', 'copilot', 'gpt', 'openai', 'anthropic'];

/** The agent picker marks such agents " (hosted)". */
export function isHostedAgent(agentId: string | null | undefined): boolean {
  const id = (agentId ?? '').toLowerCase();
  return id !== '' && hostedNames.some((name) => id.includes(name));
}

const conversationId = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

/** The link that opens the session's conversation in TKH; null for an id TKH would not make. */
export function tkhConversationLink(session: { conversation?: string | null }): string | null {
  const id = (session.conversation ?? '').trim();
  if (!conversationId.test(id)) return null;
  return `tinkerhaw://conversation?id=${encodeURIComponent(id)}`;
}
