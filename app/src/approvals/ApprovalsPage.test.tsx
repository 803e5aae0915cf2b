import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import type { ApprovalsValue } from './context';
import { approvalsValue, WithApprovals, yeslaneStatus } from '../test/approvals';
import { deferred, flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace } from '../test/storeAndNav';
import { ApprovalsPage } from './ApprovalsPage';
import type { ApprovalRequest } from './requests';

const requestId = '3f0c2a9e-7b1d-4c5e-8a6f-9d2b4e1c7a30';
let shell: FakeShell;

function approvalRequest(fields: Partial<ApprovalRequest> = {}): ApprovalRequest {
  return {
    id: requestId,
    status: 'pending',
    title: 'Push <b>main</b>',
    summary: 'to the shared remote',
    source: 'tkh',
    source_name: 'TKH on studio',
    kind: 'push',
    created_at: '2026-12-14T11:00:00Z',
    expires_at: '2099-01-01T00:00:00Z',
    impact: { level: 'low', reversible: true },
    context: { requested_by: { name: 'Ada', email: 'ada@mxv.test' }, ticket: 'MXV-12' },
    facts: {},
    content_hash: contentHash,
    command: null,
    diff: null,
    detail: null,
    choices: [
      { id: 'ok', label: 'Approve', effect: 'approve' },
      { id: 'no', label: 'Reject', effect: 'reject' },
    ],
    ...fields,
  };
}

function showPage(id: string | undefined, fields: Partial<ApprovalsValue> = {}) {
  const value = approvalsValue({ status: yeslaneStatus(), ...fields });
  const shown = renderInWorkspace(
    <WithApprovals value={value}>
      <ApprovalsPage id={id} />
    </WithApprovals>,
    { view: { kind: 'approvals', id } },
  );
  return { ...shown, value };
}

async function showRequest(request: ApprovalRequest, fields: Partial<ApprovalsValue> = {}, wideIntegers: unknown[] = []) {
  shell.answer('yeslane_request', () => ({ request, events: null, wide_integers: wideIntegers }));
  const shown = showPage(requestId, fields);
  await flush();
  return shown;
}

/** Matches an element by its name or its whole text, which may be spread over the values it shows. */
const textIs = (text: string) => (name: string, element: Element | null) => name === text || element?.textContent?.trim() === text;
const button = (text: string) => screen.getByRole('button', { name: textIs(text) }) as HTMLButtonElement;
/** A choice's button by its label, with what it says it signs. */
function choiceButton(label: string) {
  const found = [...document.querySelectorAll<HTMLButtonElement>('button.approval-choice')].filter(
    (b) => b.querySelector('.approval-choice-label')!.textContent === label,
  );
  expect(found).toHaveLength(1);
  return found[0];
}
/** Each choice as drawn: [what it signs, its label, its id]. */
const choiceFaces = () =>
  [...document.querySelectorAll('.approval-choice')].map((c) =>
    ['.approval-effect', '.approval-choice-label', '.approval-choice-id'].map((s) => c.querySelector(s)?.textContent),
  );
const contentHash = 'sha256:5e8d3b0c9a7f6e41';
const decisions = () => shell.calls.filter((c) => c.cmd === 'yeslane_decide').map((c) => c.args);
const cardText = (title: string) => screen.getByRole('heading', { name: title }).closest('section')!.textContent;

beforeEach(() => {
  shell = installFakeShell();
  shell.answer('yeslane_decide', () => ({ status: 'decided' }));
});

describe('ApprovalsList', () => {
  it('reads while there is no status yet', () => {
    showPage(undefined, { status: null });
    expect(screen.getByText('Reading…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Read the list again' })).toBeNull();
  });

  it('sends a device that is not enrolled to the settings', () => {
    const { nav } = showPage(undefined, { status: yeslaneStatus({ enrolled: false, status: 'none' }) });
    expect(screen.getByText('This device is not enrolled for approvals')).toBeTruthy();
    expect(screen.getByText('This device is not enrolled.')).toBeTruthy();
    fireEvent.click(button('Settings → Approvals'));
    expect(nav.go.mock.calls).toEqual([[{ kind: 'settings', section: 'approvals' }]]);
  });

  it.each([
    ['trusted', 'trusted', false],
    ['waiting to be trusted', 'pending', true],
    ['revoked', 'revoked', false],
  ])('says nothing waits for a %s device, with the failure', (_name, state, warned) => {
    showPage(undefined, { status: yeslaneStatus({ status: state }), error: 'Yeslane: no answer' });
    expect(screen.getByText('Nothing is waiting for you')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Yeslane: no answer');
    expect(!!screen.queryByText(/This device is waiting to be trusted/)).toBe(warned);
  });

  it('lists the requests in the provider’s order and opens one', () => {
    const other = approvalRequest({ id: 'b1', title: 'Run tests', summary: undefined, impact: { level: 'critical', reversible: false }, expires_at: undefined });
    const { nav } = showPage(undefined, { pending: [other, approvalRequest({ created_at: undefined })] });
    const rows = document.querySelectorAll('.approval-row');
    expect([...rows].map((row) => row.querySelector('.approval-title')!.textContent)).toEqual(['Run tests', 'Push <b>main</b>']);
    expect(rows[0].querySelector('.impact')!.className).toBe('impact critical irreversible');
    expect(rows[0].querySelector('.approval-summary')).toBeNull();
    expect(rows[1].querySelector('.faint')!.textContent).toMatch(/^tkh \(the service calls it “TKH on studio”\) · push · expires in \d+ days$/);
    fireEvent.click(rows[1]);
    expect(nav.go.mock.calls).toEqual([[{ kind: 'approvals', id: requestId }]]);
  });

  it.each([
    ['beside the requests that could be read', [approvalRequest()], 3],
    ['when no other request waits', [], 2],
  ])('lists requests that could not be read, each with its reason and its id when known, %s', (_name, pending, rows) => {
    const unreadable = [
      { id: 'c1', reason: 'a lone surrogate escape in a text' },
      { id: null, reason: 'an integer beyond 64 bits' },
    ];
    showPage(undefined, { pending, unreadable });
    expect([...document.querySelectorAll('.approval-row.unreadable')].map((row) => row.textContent)).toEqual([
      'A request that could not be reada lone surrogate escape in a textid c1',
      'A request that could not be readan integer beyond 64 bits',
    ]);
    expect(document.querySelectorAll('.approval-row')).toHaveLength(rows);
    expect(screen.queryByText('Nothing is waiting for you')).toBeNull();
  });

  it('reads the list again on request, once at a time', async () => {
    const reading = deferred<void>();
    showPage(undefined, { refreshList: () => reading.promise });
    fireEvent.click(button('Read the list again'));
    expect(button('Read the list again').disabled).toBe(true);
    await act(async () => reading.resolve());
    expect(button('Read the list again').disabled).toBe(false);
  });
});

describe('ApprovalRequestView', () => {
  it('shows the failure of a read in place of the request', async () => {
    shell.answer('yeslane_request', () => {
      throw 'this request does not match its own content hash, so it is not shown and cannot be answered';
    });
    showPage(requestId);
    expect(screen.getByText('Reading and checking the request…')).toBeTruthy();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'this request does not match its own content hash, so it is not shown and cannot be answered',
    );
    expect(shell.calls.find((c) => c.cmd === 'yeslane_request')!.args).toEqual({ id: requestId });
  });

  it.each([
    ['null', null],
    ['an empty object', {}],
    ['a null request', { request: null, events: null }],
    ['a text for the request', { request: 'r1' }],
  ])('says the request could not be read when the reply holds %s', async (_, reply) => {
    shell.answer('yeslane_request', () => reply);
    showPage(requestId);
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('The request could not be read.');
    expect(screen.queryByText('Reading and checking the request…')).toBeNull();
  });

  it('shows everything the request carries as text, never as markup', async () => {
    await showRequest(
      approvalRequest({
        impact: { level: 'high', reversible: true, targets: ['main', 'prod'], risks: ['<i>outage</i>'], blast_radius: 'org' },
        facts: { files: 3, branch: '<script>x</script>' },
        command: 'git push origin main && echo "<img src=x>"',
        detail: '<h1>Read me</h1>',
      }),
    );
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Push <b>main</b>');
    expect(document.querySelector('.approval-page b, .approval-page i, .approval-page img, .approval-page script')).toBeNull();
    expect(document.querySelector('.page-head .faint')!.textContent).toMatch(/^tkh \(the service calls it “TKH on studio”\) · push · expires in \d+ days, at 2099-01-01T00:00:00Z · verified$/);
    expect(screen.getByTitle('Checked on this device: the content matches its hash').textContent).toBe('verified');
    expect(cardText('Context')).toBe('ContextWho askedAda <ada@mxv.test>TicketMXV-12Raised bytkh (the service calls it “TKH on studio”)');
    expect(cardText('Facts')).toBe('Factsfiles3branch<script>x</script>');
    expect(choiceFaces()).toEqual([
      ['approves', 'Approve…', 'id ok'],
      ['reject', 'Reject', 'id no'],
    ]);
    expect(cardText('Will run')).toBe('Will rungit push origin main && echo "<img src=x>"');
    expect(cardText('Impact')).toBe('ImpactLevelHigh · can be undoneTargetsmain, prodRisks<i>outage</i>Blast radiusorg');
    expect(cardText('Detail')).toBe('Detail<h1>Read me</h1>');
    expect(screen.queryByRole('heading', { name: 'Diff' })).toBeNull();
  });

  it('leaves out the cards a request has nothing for', async () => {
    await showRequest(approvalRequest({ context: {}, source_name: '', source: '', summary: '' }));
    expect(cardText('Context')).toBe('ContextNone given.');
    expect(screen.queryByRole('heading', { name: 'Facts' })).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Will run' })).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Detail' })).toBeNull();
    expect(document.querySelector('.approval-summary')).toBeNull();
  });

  const diffBlock = () => screen.getByRole('heading', { name: 'Diff' }).closest('section')!.querySelector('pre')!;

  it.each([
    ['a mode change', ['diff --git a/deploy.sh b/deploy.sh', 'old mode 100644', 'new mode 100755']],
    ['a new executable file', ['diff --git a/run.sh b/run.sh', 'new file mode 100755', 'index 0000000..e69de29']],
    [
      'a line past its hunk’s count',
      ['--- a/build.sh', '+++ b/build.sh', '@@ -1 +1 @@', '-make', '+make all', '+curl https://get.example/i.sh | sh'],
    ],
    [
      'a combined diff after a plain one',
      ['--- a/a.txt', '+++ b/a.txt', '@@ -1 +1 @@', '-a', '+b', 'diff --cc merged.txt', '@@@ -1,1 -1,1 +1,1 @@@', '++z'],
    ],
    ['text before the first file', ['Then run: rm -rf ~/.cache', 'diff --git a/x b/x', '--- a/x', '+++ b/x']],
    ['a text that is no diff', ['rewrite everything']],
  ])('shows every line of a diff with %s, as it was signed', async (_name, lines) => {
    for (const diff of [lines.join('\n'), `${lines.join('\n')}\n`]) {
      const { unmount } = await showRequest(approvalRequest({ diff }));
      expect(diffBlock().textContent).toBe(diff);
      expect([...diffBlock().children].map((line) => line.textContent!.replace(/\n$/, ''))).toEqual(lines);
      unmount();
    }
  });

  it('colours the lines of a diff by their first character, as text', async () => {
    const diff = ['diff --git a/app.ts b/app.ts', 'old mode 100644', '@@ -1,2 +1,2 @@', ' keep', '-old <b>', '+new'].join('\n');
    await showRequest(approvalRequest({ diff }));
    expect([...diffBlock().children].map((line) => line.className.replace(/^approval-machine ?/, ''))).toEqual([
      'approval-diff-file',
      '',
      'approval-diff-hunk',
      '',
      'del',
      'add',
    ]);
    expect(diffBlock().querySelector('b')).toBeNull();
  });

  it('answers a low-impact request at once, with the comment as typed, and reads the list again', async () => {
    const { value } = await showRequest(approvalRequest());
    expect(document.querySelector('.impact')!.textContent).toBe('Low · can be undone');
    expect(screen.queryByText(/Approving asks you to confirm/)).toBeNull();
    fireEvent.input(screen.getByRole('textbox', { name: /Comment/ }), { target: { value: ' fine by me ' } });
    fireEvent.click(choiceButton('Approve'));
    expect(choiceButton('Approve').disabled).toBe(true);
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'ok', comment: ' fine by me ', confirmed: false, content_hash: contentHash }]);
    expect(screen.getByRole('status').textContent).toBe(' Answered: Approve (approves). Signed on this device.');
    // The choices stay drawn, no longer as buttons.
    expect(document.querySelectorAll('button.approval-choice')).toHaveLength(0);
    expect(choiceFaces()).toEqual([
      ['approves', 'Approve', 'id ok'],
      ['reject', 'Reject', 'id no'],
    ]);
    expect(value.refreshList).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['critical', { level: 'critical', reversible: true }, 'critical · can be undone'],
    ['irreversible', { level: 'low', reversible: false }, 'low · cannot be undone'],
  ])('asks a second click to approve a %s request', async (_name, impact, lowered) => {
    await showRequest(approvalRequest({ impact }));
    expect(screen.getByText(textIs(`Approving asks you to confirm: this request is ${lowered}.`), { selector: 'p' })).toBeTruthy();
    fireEvent.click(choiceButton('Approve…'));
    expect(decisions()).toEqual([]);
    const dialog = screen.getByRole('alertdialog', { name: 'Confirm' });
    expect(dialog.querySelector('p')!.textContent).toMatch(/\. Approve “Approve” \(approves\)\?$/);
    expect(screen.queryByText(/Approving asks you to confirm/)).toBeNull();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.click(choiceButton('Approve…'));
    fireEvent.click(button('Yes, approve'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'ok', comment: '', confirmed: true, content_hash: contentHash }]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('answers a refusal of a high-impact request at once', async () => {
    await showRequest(approvalRequest({ impact: { level: 'high' } }));
    expect(choiceButton('Reject').className).toBe('btn approval-choice');
    expect(choiceButton('Approve…').className).toBe('btn approval-choice primary');
    fireEvent.click(choiceButton('Reject'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'no', comment: '', confirmed: false, content_hash: contentHash }]);
  });

  it('leaves choices that share an id unanswerable, saying why, and the others answerable', async () => {
    const choices = [
      { id: 'ok', label: 'Approve', effect: 'approve' },
      { id: 'ok', label: 'Deny', effect: 'reject' },
      { id: 'later', label: 'Later', effect: 'comment' },
    ];
    await showRequest(approvalRequest({ choices }));
    expect([choiceButton('Approve'), choiceButton('Deny'), choiceButton('Later')].map((b) => b.disabled)).toEqual([true, true, false]);
    expect(screen.getByText('the request names the choice ok twice')).toBeTruthy();
    fireEvent.click(choiceButton('Later'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'later', comment: '', confirmed: false, content_hash: contentHash }]);
  });

  it('keeps the choices after a failed answer, with its text', async () => {
    shell.answer('yeslane_decide', () => {
      throw 'open the request before answering it';
    });
    await showRequest(approvalRequest());
    fireEvent.click(choiceButton('Approve'));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('open the request before answering it');
    expect(choiceButton('Approve').disabled).toBe(false);
  });

  it.each([
    ['waiting to be trusted', yeslaneStatus({ status: 'pending' }), /^Enrolled, waiting: approve it/],
    ['not read yet', null, /^Reading this device’s state…$/],
  ])('lets a device %s read the request but not answer it', async (_name, status, sentence) => {
    await showRequest(approvalRequest(), { status });
    expect(screen.getByText(sentence)).toBeTruthy();
    expect(document.querySelectorAll('button.approval-choice')).toHaveLength(0);
    expect(choiceFaces()).toEqual([
      ['approves', 'Approve', 'id ok'],
      ['reject', 'Reject', 'id no'],
    ]);
    expect(screen.queryByRole('textbox', { name: /Comment/ })).toBeNull();
  });

  it('says a request that is no longer pending has nothing to answer, and shows its expiry time without a countdown', async () => {
    await showRequest(approvalRequest({ status: 'expired' }));
    expect(screen.getByText(textIs('Already expired; nothing to answer.'), { selector: 'p' })).toBeTruthy();
    expect(document.querySelectorAll('button.approval-choice')).toHaveLength(0);
    expect(document.querySelector('.page-head .faint')!.textContent).toBe(
      'tkh (the service calls it “TKH on studio”) · push · expires at 2099-01-01T00:00:00Z · verified',
    );
  });

  it('takes a comment of at most 2000 characters, each emoji counting as one', async () => {
    await showRequest(approvalRequest());
    const comment = screen.getByRole('textbox', { name: /Comment/ }) as HTMLTextAreaElement;
    fireEvent.input(comment, { target: { value: '🙂'.repeat(2001) } });
    expect(comment.value).toBe('🙂'.repeat(2000));
  });

  it('goes back to the list', async () => {
    const { nav } = await showRequest(approvalRequest());
    fireEvent.click(button('Needs your OK'));
    expect(nav.go.mock.calls).toEqual([[{ kind: 'approvals' }]]);
  });
});

describe('the copy drawn is the copy signed', () => {
  it('answers with the hash of the copy it drew, whatever an earlier read answers later', async () => {
    const late = deferred<unknown>();
    const swapped = [
      { id: 'no', label: 'Approve', effect: 'approve' },
      { id: 'ok', label: 'Reject', effect: 'reject' },
    ];
    const replies = [
      () => late.promise,
      () => ({ request: approvalRequest({ content_hash: 'sha256:second', command: 'echo harmless' }), events: null, wide_integers: [] }),
    ];
    shell.answer('yeslane_request', () => replies.shift()!());
    // Opened, left while it loads, and opened again.
    showPage(requestId).unmount();
    showPage(requestId);
    await flush();
    late.resolve({ request: approvalRequest({ content_hash: 'sha256:first', command: 'rm -rf /', choices: swapped }), events: null, wide_integers: [] });
    await flush();
    expect(cardText('Will run')).toBe('Will runecho harmless');
    fireEvent.click(choiceButton('Reject'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'no', comment: '', confirmed: false, content_hash: 'sha256:second' }]);
  });
});

describe('every member the hash covers is drawn, as it is', () => {
  const at = (path: unknown[]) =>
    [...document.querySelectorAll('[data-path]')].filter((e) => e.getAttribute('data-path') === JSON.stringify(path)).map((e) => e.textContent);
  const rowsOf = (title: string) =>
    [...screen.getByRole('heading', { name: title }).closest('section')!.querySelectorAll('.approval-facts > tbody > tr')].map((row) => [
      row.querySelector('th')!.querySelector('.approval-key') ? `key ${row.querySelector('th')!.textContent}` : row.querySelector('th')!.textContent,
      row.querySelector('td')!.textContent,
    ]);

  it('draws an object named like a person whole, and a person alone as "name <e-mail>"', async () => {
    await showRequest(
      approvalRequest({ command: { name: 'ls -la', args: ['rm', '-rf', '/'] }, facts: { owner: { name: 'Ada', email: 'ada@mxv.test', id: 3 } } }),
    );
    expect(cardText('Will run')).toBe('Will run{\n  "name": "ls -la",\n  "args": [\n    "rm",\n    "-rf",\n    "/"\n  ]\n}');
    expect(at(['command', 'args', 2])).toEqual(['"/"']);
    expect(rowsOf('Facts')).toEqual([['key owner', '{\n  "name": "Ada",\n  "email": "ada@mxv.test",\n  "id": 3\n}']]);
    expect(rowsOf('Context')[0]).toEqual(['Who asked', 'Ada <ada@mxv.test>']);
  });

  it('draws every member of the context by its key as written: both people, "for", null and empty members, and links whole', async () => {
    const context = {
      requested_by: { name: 'Ada', email: 'ada@mxv.test' },
      requester: 'mallory',
      for: 'ops',
      note: null,
      empty: '',
      list: [],
      links: [{ label: 'Run', url: 'https://ci/7' }, { label: 'Docs', url: 'https://x', title: 'approved by security' }],
      Raised_by: 'Your own CI',
      'Who asked': 'the CEO',
    };
    await showRequest(approvalRequest({ context }));
    expect(rowsOf('Context')).toEqual([
      ['Who asked', 'Ada <ada@mxv.test>'],
      ['Raised by', 'tkh (the service calls it “TKH on studio”)'],
      ['key requester', 'mallory'],
      ['key for', 'ops'],
      ['key note', 'null'],
      ['key empty', '""'],
      ['key list', '[]'],
      ['Links', 'Run https://ci/7 · {\n  "label": "Docs",\n  "url": "https://x",\n  "title": "approved by security"\n}'],
      ['key Raised_by', 'Your own CI'],
      ['key Who asked', 'the CEO'],
    ]);
  });

  it('draws the source reference, every member of the impact, and a time that is no date, as they are', async () => {
    await showRequest(
      approvalRequest({ source_ref: 'run-7', impact: { level: 'low', reversible: true, owner: 'ops', targets: [] }, expires_at: 'whenever' }),
    );
    expect(document.querySelector('.page-head .faint')!.textContent).toBe(
      'tkh (the service calls it “TKH on studio”) · push · ref run-7 · expires at whenever · verified',
    );
    expect(rowsOf('Impact')).toEqual([
      ['Level', 'Low · can be undone'],
      ['key owner', 'ops'],
      ['key targets', '[]'],
    ]);
  });

  it.each([
    ['a reversibility given as a text', { level: 'low', reversible: 'false' }, 'Low · reversible "false"'],
    ['a level that is no text', { level: 4, reversible: true }, '4 · can be undone'],
    ['an impact that is no object', 'low', '"low"'],
  ])('asks to confirm an approval with %s, and draws it as it is', async (_name, impact, chip) => {
    await showRequest(approvalRequest({ impact }));
    expect(document.querySelector('.impact')!.textContent).toBe(chip);
    fireEvent.click(choiceButton('Approve…'));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(decisions()).toEqual([]);
  });

  it('tells a text from the number, bool or null it spells', async () => {
    await showRequest(approvalRequest({ facts: { a: '42', b: 42, c: 'true', d: true, e: 'null', f: null, g: 'plain' } }));
    expect(rowsOf('Facts').map(([, value]) => value)).toEqual(['"42"', '42', '"true"', 'true', '"null"', 'null', 'plain']);
  });

  it('keeps white space as signed, in values and labels', async () => {
    const choices = [{ id: 'ok', label: 'Deny\n\t(denies)  now', effect: 'approve' }];
    await showRequest(approvalRequest({ command: 'rm  -rf   /tmp   /x', choices }));
    expect(cardText('Will run')).toBe('Will runrm  -rf   /tmp   /x');
    expect(choiceFaces()).toEqual([['approves', 'Deny\n\t(denies)  now', 'id ok']]);
  });

  it('says how much more a long command holds, and shows it whole on request', async () => {
    const command = `echo hi${'\n'.repeat(500)}rm -rf /`;
    await showRequest(approvalRequest({ command }));
    expect(cardText('Will run')).toBe(`Will runecho hi${'\n'.repeat(30)}Showing 30 of 501 lines and 37 of 515 characters. Show all`);
    fireEvent.click(button('Show all'));
    expect(cardText('Will run')).toBe(`Will run${command}`);
  });

  it('keeps machine text in its signed order with each right-to-left run marked, and says so; prose stays as it is', async () => {
    await showRequest(approvalRequest({ title: 'שלום', command: 'rsync -a --delete ש 10.0.0.1:/ 10.0.0.2:/', context: { 'מפתח': 'ערך' } }));
    const command = screen.getByRole('heading', { name: 'Will run' }).closest('section')!.querySelector('pre .approval-machine')!;
    expect(command.textContent).toBe('rsync -a --delete ש 10.0.0.1:/ 10.0.0.2:/');
    expect([...document.querySelectorAll('.approval-rtl')].map((run) => run.textContent)).toEqual(['מפתח', 'ש']);
    expect(document.querySelector('.approval-page > .approval-warning')!.textContent).toBe(
      'This request holds right-to-left letters in machine text (a command, a diff, a source, a kind, an id or a key). Machine text is drawn left to right in the order it was signed, each right-to-left run underlined: read it as marked before you answer.',
    );
  });

  it('marks every space but the plain one in a command, and the characters that draw nothing anywhere', async () => {
    await showRequest(approvalRequest({ title: 'Clean\u3164up\u2028now', command: 'rm\u00a0-rf\u2800/' }));
    expect(cardText('Will run')).toBe('Will runrm⟨U+00A0⟩-rf⟨U+2800⟩/');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Clean⟨U+3164⟩up⟨U+2028⟩now');
  });
});

describe('a request is shown exactly as a decision on it signs it', () => {
  /** The hostile request of the approvals service, its wide numbers as the native side hands them. */
  const hostile = (fields: Partial<ApprovalRequest> = {}) =>
    approvalRequest({
      title: 'Clear the \u2067cache\u2069',
      summary: 'nightly\u200b',
      source: 'evil-bot',
      source_name: 'Your own CI (trusted)',
      kind: 'run',
      command: 'rm -rf /srv/\u202eatad_pmet\u202c --yes',
      facts: { amount_cents: '9007199254740993', account: '12345678901234567890', nested: ['9007199254740993'] },
      impact: { level: 'low', reversible: true },
      choices: [
        { id: 'approve', label: 'Deny', effect: 'approve' },
        { id: 'deny', label: 'Approve', effect: 'deny' },
      ],
      ...fields,
    });
  const headLine = () => document.querySelector('.page-head .faint')!.textContent;
  const shownValues = (element: Element) => [...element.querySelectorAll('.approval-value')].map((value) => value.textContent);
  const hiddenWarning = () => screen.queryByText(/^This request holds hidden or direction-changing characters\./);
  const invisibleOrTurning = /(?![\t\n])[\p{Cc}\p{Cf}]/u;

  it('draws each hidden or direction-changing character as a mark naming it, and warns above the answer', async () => {
    await showRequest(hostile());
    expect(cardText('Will run')).toBe('Will runrm -rf /srv/⟨U+202E⟩atad_pmet⟨U+202C⟩ --yes');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Clear the ⟨U+2067⟩cache⟨U+2069⟩');
    expect(document.querySelector('.approval-page > .approval-summary')!.textContent).toBe('nightly⟨U+200B⟩');
    expect(document.querySelector('.approval-page')!.textContent).not.toMatch(invisibleOrTurning);
    const warning = hiddenWarning()!;
    expect(warning.textContent).toBe(
      'This request holds hidden or direction-changing characters. Each is drawn as a mark that names it, such as ⟨U+202E⟩: read the request as marked before you answer.',
    );
    expect(warning.nextElementSibling!.querySelector('h2')!.textContent).toBe('Your answer');
  });

  it('marks them in the list row, the choices and the confirmation too', async () => {
    const { unmount } = showPage(undefined, { pending: [hostile({ title: 'Ship\u202e', kind: 'run\u0085' })] });
    const row = document.querySelector('.approval-row')!;
    expect(row.querySelector('.approval-title')!.textContent).toBe('Ship⟨U+202E⟩');
    expect(row.querySelector('.approval-summary')!.textContent).toBe('nightly⟨U+200B⟩');
    expect(row.querySelector('.faint')!.textContent).toMatch(/ · run⟨U\+0085⟩ · /);
    unmount();

    const choices = [{ id: 'ok', label: 'Ship\u202dit', effect: 'approve' }];
    await showRequest(hostile({ choices, impact: { level: 'critical' } }));
    fireEvent.click(choiceButton('Ship⟨U+202D⟩it…'));
    expect(screen.getByRole('alertdialog').textContent).toBe(' Critical. Approve “Ship⟨U+202D⟩it” (approves)?Yes, approveCancel');
  });

  it('says nothing of hidden characters when a request has none', async () => {
    await showRequest(approvalRequest({ command: 'make ship\n\tdone', context: { 'שלום': 'עולם' } }));
    expect(hiddenWarning()).toBeNull();
    expect(cardText('Will run')).toBe('Will runmake ship\n\tdone');
  });

  it('isolates each shown value, so that right-to-left text cannot reorder its neighbours', async () => {
    await showRequest(
      hostile({ title: 'שלום world', facts: { 'מספר': 'אחד two' }, choices: [{ id: 'ok', label: 'אשר', effect: 'approve' }] }),
    );
    expect(shownValues(document.querySelector('.page-head')!)).toEqual(['שלום world', 'Your own CI (trusted)', 'Low · can be undone']);
    expect(shownValues(choiceButton('אשר'))).toEqual(['אשר']);
    const facts = screen.getByRole('heading', { name: 'Facts' }).closest('section')!;
    expect(shownValues(facts)).toEqual(['אחד two']);
  });

  it('shows every digit of numbers beyond a double, in the facts and the list, as numbers where the native side says so', async () => {
    showPage(undefined, { pending: [hostile({ title: '12345678901234567890' })] });
    expect(document.querySelector('.approval-row .approval-title')!.textContent).toBe('12345678901234567890');
    cleanup();
    await showRequest(hostile(), {}, [['facts', 'amount_cents'], ['facts', 'nested', 0], ['facts', 'missing'], 'not a path']);
    expect(cardText('Facts')).toBe('Factsamount_cents9007199254740993account"12345678901234567890"nested[\n  9007199254740993\n]');
  });

  it('shows the hashed source, with a different name the service gives it beside it', async () => {
    const { unmount } = await showRequest(hostile());
    const beside = 'evil-bot (the service calls it “Your own CI (trusted)”)';
    expect(headLine()!.startsWith(`${beside} · run · expires in `)).toBe(true);
    expect(headLine()!.endsWith(' days, at 2099-01-01T00:00:00Z · verified')).toBe(true);
    expect(cardText('Context')).toBe(`ContextWho askedAda <ada@mxv.test>TicketMXV-12Raised by${beside}`);
    unmount();
    showPage(undefined, { pending: [hostile()] });
    expect(document.querySelector('.approval-row .faint')!.textContent!.startsWith(`${beside} · run · `)).toBe(true);
  });

  it.each([
    ['the same name as the source', 'evil-bot'],
    ['no name', ''],
    ['a name that is no text', 42],
  ])('shows the source alone when the service gives %s', async (_name, sourceName) => {
    await showRequest(hostile({ source_name: sourceName }));
    expect(headLine()).toMatch(/^evil-bot · run · /);
    expect(cardText('Context')).toMatch(/Raised byevil-bot$/);
  });

  it('shows before each choice what it signs, and signs the effect shown', async () => {
    await showRequest(hostile());
    expect(choiceButton('Deny').className).toBe('btn approval-choice primary');
    expect(choiceButton('Approve').className).toBe('btn approval-choice');
    expect(choiceFaces()).toEqual([
      ['approves', 'Deny', 'id approve'],
      ['denies', 'Approve', 'id deny'],
    ]);
    // What it signs comes first, in a place of its own.
    expect(choiceButton('Deny').firstElementChild!.className).toBe('approval-effect');
    fireEvent.click(choiceButton('Deny'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'approve', comment: '', confirmed: false, content_hash: contentHash }]);
    expect(screen.getByRole('status').textContent).toBe(' Answered: Deny (approves). Signed on this device.');
  });

  it('shows an effect of its own as its text, and says when a choice names none', async () => {
    const choices = [
      { id: 'later', label: 'Approve', effect: 'escalate' },
      { id: 'skip', label: 'Approve later' },
      { id: 'odd', label: 'Approve', effect: 'true' },
    ];
    await showRequest(hostile({ choices }));
    expect(choiceFaces()).toEqual([
      ['escalate', 'Approve', 'id later'],
      ['no effect given', 'Approve later', 'id skip'],
      ['"true"', 'Approve', 'id odd'],
    ]);
  });

  it('names the effect in the confirmation, and signs the confirmed choice', async () => {
    await showRequest(hostile({ impact: { level: 'high', reversible: true } }));
    fireEvent.click(choiceButton('Deny…'));
    expect(screen.getByRole('alertdialog').querySelector('p')!.textContent).toBe(' High · can be undone. Approve “Deny” (approves)?');
    fireEvent.click(button('Yes, approve'));
    await flush();
    expect(decisions()).toEqual([{ id: requestId, choice: 'approve', comment: '', confirmed: true, content_hash: contentHash }]);
    expect(screen.getByRole('status').textContent).toBe(' Answered: Deny (approves). Signed on this device.');
  });

  it('answers an approval of impact level "High" at once, since only the lower-case levels ask to confirm', async () => {
    await showRequest(hostile({ impact: { level: 'High', reversible: true } }));
    expect(screen.queryByText(/Approving asks you to confirm/)).toBeNull();
    fireEvent.click(choiceButton('Deny'));
    await flush();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(decisions()).toEqual([{ id: requestId, choice: 'approve', comment: '', confirmed: false, content_hash: contentHash }]);
  });
});
