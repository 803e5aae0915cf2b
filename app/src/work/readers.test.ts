// The work area's readers of service and companion data take any JSON value without throwing.
import { describe, expect, it } from 'vitest';
import { anyJsonValues } from '../test/anyJson';
import { folderForProject, readDeskFolders } from '../tkh';
import { deskChoices, deskHint, type ListedDesk } from './deskChoices';
import { agentNames, feedText, mergeFeed, readFeedEvents } from './feed';
import { messageFromRecord, parseWorkMessage, type ServiceMessage } from './messages';
import { parseOutcome } from './outcome';
import { parseWorkRequest, requestProgress, type FeedEvent, type RequestState } from './requests';
import { groupRuns, mergeRuns, readRunRecords } from './runs';
import { applyConversationStatus, applyGates, applyTurn, gateText, newSession, type ConversationRow, type Gates, type Turn } from './sessions';
import { keptTurnsOf, turnBody, turnText } from './turns';

const keys = [
  'id', 'at', 'source', 'agent', 'agent_name', 'desk', 'actor', 'name', 'text', 'task', 'key', 'title', 'url', 'state',
  'status', 'started_at', 'ended_at', 'last_event_at', 'started_by', 'started_by_name', 'requested_by', 'email', 'stale',
  'summary', 'reason', 'kind', 'mine', 'accepts_requests', 'online', 'last_seen', 'maintainer', 'folders', 'path',
  'remote', 'projects', 'by', 'data', 'verb', 'request', 'work', 'message', 'role', 'blocks', 'stopReason', 'commands',
  'command', 'edits', 'conversation', 'conversations', 'run_note', 'model', 'effort', 'reliance', 'requested_at',
  'results', 'events', 'cursor', 'shared', 'why', 'desk_id', 'to_value', 'project', 'tools', 'input', 'tool',
];
const values = anyJsonValues([1, 2, 3, 4, 5, 6, 7, 8], 150, keys);
const lists = values.map((value, k) => (Array.isArray(value) ? value : [value, values[(k + 1) % values.length]]));
const now = Date.parse('2026-05-01T10:00:00Z');
const live = { ...newSession({ task_id: 7, key: 'HBR-7', title: 'Fix', project_id: 3, window_path: '/w', desk: 'Studio', agent: 'veldra' }), status: 'running', conversation: 'c1' };

const readers: [string, (value: unknown, list: unknown[]) => unknown][] = [
  ['desks', (_, list) => deskHint(deskChoices(list as ListedDesk[]))],
  ['desk folders', (value) => folderForProject({ id: 7, name: 'Studio' }, readDeskFolders(value), 'acme/app')],
  ['work records', (value, list) => {
    const runs = readRunRecords(value);
    groupRuns(mergeRuns([], readRunRecords(list), { desk: 'Studio', meId: 1, mine: true, thisMachine: false }), now);
    return requestProgress('Studio', '2026-05-01T10:00:00Z', runs, value as RequestState, now);
  }],
  ['requests', (value) => parseWorkRequest(value as FeedEvent)],
  ['messages', (value) => [parseWorkMessage(value as FeedEvent), messageFromRecord(value as ServiceMessage)]],
  ['feed events', (value) => {
    const events = mergeFeed([], readFeedEvents(value));
    return [events.map(feedText), agentNames(events)];
  }],
  ['conversation rows', (value) => applyConversationStatus(live, value as ConversationRow, null, now)],
  ['turns', (value) => [turnText(value as Turn), turnBody(value as Turn, undefined), applyTurn(live, 1, value as Turn, now)]],
  ['a record’s turns', (_, list) => keptTurnsOf(list)],
  ['gates', (value) => [gateText(value as Gates), applyGates(live, value as Gates, now)]],
  ['outcome blocks', (value) => parseOutcome(typeof value === 'string' ? value : `\`\`\`brindle-outcome\n${JSON.stringify(value)}\n\`\`\``)],
];

describe('the work readers take any JSON value', () => {
  it.each(readers)('%s', (_, read) => {
    values.forEach((value, k) => {
      expect(() => read(value, lists[k]), JSON.stringify(value)).not.toThrow();
    });
  });
});
