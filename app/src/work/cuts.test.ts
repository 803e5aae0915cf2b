import { describe, expect, it } from 'vitest';
import { deskFolders } from '../tkh';
import { requestedByLine } from './autopilot';
import { parseOutcome } from './outcome';
import { normalizeTicketWork, resolveRun } from './runSettings';
import { gateText, turnPreview } from './sessions';

// Every cut of a text that reaches the native side counts characters: a cut through the middle of
// a character would leave half a surrogate pair, which the native JSON reader refuses.
const emoji = '😀';
/** `before` letters, an emoji, then letters that a cut drops. */
const edge = (before: number) => `${'a'.repeat(before)}${emoji}${'b'.repeat(20)}`;
const kept = (before: number) => `${'a'.repeat(before)}${emoji}`;

function outcomeOf(fields: Record<string, unknown>) {
  const message = `Done.\n\`\`\`brindle-outcome\n${JSON.stringify({ status: 'done', ...fields })}\n\`\`\``;
  return parseOutcome(message).outcome!;
}

function requesterLine(fields: { name?: string; email?: string; desk?: string }) {
  return requestedByLine({ name: '', email: '', desk: '', ...fields })!;
}

function folderOf(name: string, remote: string) {
  const [folder] = deskFolders({ org: 'acme', codebases: {}, tkh: [{ path: '/w/a', name }], nested: [], projects: [], remotes: new Map([['/w/a', remote]]) });
  return folder;
}

function runNote(agentName: string): string {
  const catalog = { agents: [{ id: 'wanted', name: agentName, available: false }, { id: 'other', name: 'Other', available: true }] };
  const run = resolveRun(normalizeTicketWork({ agent: 'wanted' }), catalog);
  return 'note' in run ? run.note : run.error;
}

describe('cuts at a character that takes two UTF-16 units', () => {
  it.each<[string, () => string, string]>([
    ['the preview of a turn', () => turnPreview({ role: 'agent', blocks: [{ kind: 'text', text: edge(138) }] })!, `${kept(138)}…`],
    ['the question of a gate', () => gateText({ commands: [{ command: edge(78) }] })!, `Allow ${kept(78)}…?`],
    ['an outcome result', () => outcomeOf({ result: edge(1999) }).result, kept(1999)],
    ['an outcome question', () => outcomeOf({ status: 'needs_you', needs_you: edge(1999) }).needsYou, kept(1999)],
    ['an outcome list item', () => outcomeOf({ verified: [edge(999)] }).verified[0], kept(999)],
    ['a spin-off title', () => outcomeOf({ spin_off: [{ title: edge(199) }] }).spinOff[0].title, kept(199)],
    ['a spin-off description', () => outcomeOf({ spin_off: [{ title: 't', description: edge(19999) }] }).spinOff[0].description, kept(19999)],
    ['a spin-off reason', () => outcomeOf({ spin_off: [{ title: 't', why: edge(1999) }] }).spinOff[0].why, kept(1999)],
    ['the requester name', () => requesterLine({ name: edge(119) }).split(' through ')[0], `Requested by ${kept(119)}`],
    ['the requester e-mail', () => requesterLine({ email: edge(253) }).split(' through ')[0], `Requested by <${kept(253)}>`],
    ['the requester desk', () => requesterLine({ name: 'Kim', desk: edge(119) }).split(' on ')[1].split('. Add')[0], kept(119)],
    ['a desk folder name', () => folderOf(edge(119), 'r').name, kept(119)],
    ['a desk folder remote', () => folderOf('n', edge(299)).remote, kept(299)],
    ['the run note', () => runNote(edge(298)), `A${kept(298).slice(1)}…`],
  ])('%s', (_, cut, expected) => {
    expect(cut()).toBe(expected);
  });
});
