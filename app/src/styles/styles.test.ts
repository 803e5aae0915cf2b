import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { palette } from '../theme';


type Rule = { file: string; context: string; selectors: string[]; properties: string[]; declarations: Map<string, string> };

/** Splits at the commas (or semicolons) that are outside parentheses. */
function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')') depth--;
    else if (text[i] === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim()).filter(Boolean);
}

/** The style rules of one file, each with the at-rules around it. */
function rulesOf(file: string, css: string): Rule[] {
  const rules: Rule[] = [];
  const heads: string[] = [];
  let buffer = '';
  for (const ch of css.replace(/\/\*[\s\S]*?\*\//g, '')) {
    const inRule = heads.length > 0 && !heads[heads.length - 1].startsWith('@');
    if (ch === '{') {
      heads.push(buffer.trim());
      buffer = '';
    } else if (ch === '}') {
      const head = heads.pop()!;
      if (!head.startsWith('@')) {
        const declarations = splitTopLevel(buffer, ';').map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).trim()] as const);
        rules.push({
          file,
          context: heads.join(' '),
          selectors: splitTopLevel(head, ','),
          properties: declarations.map(([property]) => property),
          declarations: new Map(declarations),
        });
      }
      buffer = '';
    } else if (ch === ';' && !inRule) {
      buffer = '';
    } else {
      buffer += ch;
    }
  }
  return rules;
}

const files = readdirSync(import.meta.dirname)
  .filter((name) => name.endsWith('.css'))
  .map((name) => [name, readFileSync(join(import.meta.dirname, name), 'utf8')] as const);
const rules = files.flatMap(([file, css]) => rulesOf(file, css));
const classesIn = (selector: string) => new Set([...selector.matchAll(/\.([\w-]+)/g)].map((m) => m[1]));

// Each entry names the classes that one selector must hold together: a class, or a class with
// the state or form that changes it.
const areas: [string, string[]][] = [
  [
    'sidebar',
    [
      'sidebar', 'org', 'org open', 'org-badge', 'org-badge small', 'org-name', 'org-sub', 'org-chevron',
      'org-chevron rot', 'org-menu', 'org-row', 'org-row on', 'org-pick', 'org-remove', 'org-remove confirm',
      'org-add', 'org-error', 'find-btn', 'new-btn', 'nav-scroll', 'nav-item', 'nav-item on', 'nav-count',
      'nav-count faint', 'nav-count needs', 'nav-count ai', 'nav-heading', 'nav-heading-add', 'nav-empty',
      'nav-group', 'nav-twisty', 'nav-twisty rot', 'nav-label', 'nav-sub', 'pkey', 'sidebar-foot', 'live',
      'live-dot', 'live-dot feed', 'live-dot polling',
    ],
  ],
  [
    'pages and cards',
    [
      'page', 'page-head', 'eyebrow', 'crumbs', 'sub', 'desc-block', 'tiles', 'tile', 'tile-v', 'tile-l',
      'tile tone-accent', 'tile tone-bad', 'tile tone-warn', 'home-grid', 'col', 'panel-card', 'panel-card-head',
      'panel-card-body', 'panel-card-body settings', 'rows', 'trow', 'trow on', 'trow-title', 'trow-where',
      'prog-list', 'prog-row', 'prog-nums', 'change-row', 'change-what', 'group', 'group-head', 'count',
      'count over', 'project-grid', 'project-card', 'project-card-foot', 'form-narrow', 'wide-progress',
    ],
  ],
  [
    'chips and small components',
    [
      'dot', 'stage-chip', 'key', 'prio', 'prio p1', 'prio p2', 'due', 'due overdue', 'avatar', 'avatar empty',
      'label-pill', 'catbar', 'catbar-seg', 'progress', 'progress loading', 'empty', 'empty-ic', 'empty-title',
      'empty-body', 'error-note', 'spinner-row', 'spinner', 'kbd', 'icon-btn', 'btn',
    ],
  ],
  [
    'boards and tables',
    [
      'project-page mode-board', 'filter-row', 'filter-bar', 'board-wrap', 'board', 'column', 'column drop-ok',
      'column drop-over', 'column-head', 'column-body', 'column-empty', 'tcard', 'tcard on', 'tcard busy',
      'tcard focus', 'tcard-title', 'table-wrap', 'ttable', 'th-btn', 'flip', 'ttable on', 'ttable picked',
      'c-key', 'c-stage', 'c-prio', 'c-who', 'c-due', 'c-upd', 'c-sel', 'c-title', 'select-bar', 'done-strip',
      'stage-tag', 'cols-editor', 'cols-col', 'cols-chip', 'scope-tree',
    ],
  ],
  [
    'ticket panel',
    [
      'tpanel', 'tpanel-head', 'key-btn', 'tpanel-body', 'tpanel-title', 'editable', 'title-edit', 'kv-grid', 'kv',
      'kv-k', 'kv-v', 'stage-select', 'parent-edit', 'parent-pick', 'child-list', 'child-row', 'picker',
      'picker-input', 'picker-input bad', 'picker-list', 'picker-list picked', 'label-picker', 'label-picker-box',
      'label-picker-box on', 'label-picker-box off', 'label-picker-list', 'tpanel-section', 'section-head',
      'description', 'desc-edit', 'tabs', 'tabs on', 'comments', 'comment-head', 'comment-body', 'composer',
      'spine', 'spine-mark', 'spine-mark t-running', 'spine-mark t-waiting', 'spine-mark t-done',
      'spine-mark t-failed', 'spine-mark t-stale', 'spine-mark t-ai', 'spine-text', 'k-work spine-text',
      'k-proposal spine-text', 'k-code spine-text', 'spine-quote', 'spine-quote full',
    ],
  ],
  [
    'dialogs and palette',
    [
      'modal-scrim', 'modal', 'modal wide', 'modal-title', 'modal-actions', 'modal-hint', 'draft-note', 'about',
      'about-version', 'modal find', 'find-input', 'find-list', 'find-item', 'find-item on', 'find-group',
      'find-title', 'find-keys', 'find-empty', 'find-foot',
    ],
  ],
  ['toasts', ['toasts', 'toast', 'toast ai', 'toast-main', 'toast-title', 'toast-body', 'toast-action']],
  [
    'settings',
    [
      'folder-list', 'key-list', 'key-list revoked', 'key-made', 'key-usage', 'shortcuts', 'usage',
      'ticket-work', 'dev-note',
    ],
  ],
  [
    'sign-in',
    ['signin', 'signin-glow', 'signin-card', 'org-field', 'org-suffix', 'org-line', 'or', 'signin-others'],
  ],
  [
    'work marks and the work section',
    [
      'w-running', 'w-waiting', 'w-done', 'w-failed', 'w-stale', 'wmark', 'w-spin', 'work-row', 'work-actions',
      'work-start', 'work-pick', 'model-pick', 'run-transcript', 'run-step-list', 'run-message-list',
      'work-preview', 'work-gate', 'work-reason', 'work-followup', 'work-summary', 'work-offline', 'work-steps',
      'step-dot', 'work-steps step-now', 'work-steps step-done', 'tkh-badge', 'tkh-dot', 'tkh-badge tone-good',
      'tkh-badge tone-warn', 'tkh-badge tone-bad', 'autopilot-strip', 'autopilot-paused',
    ],
  ],
  [
    'transcript',
    [
      'tpanel transcript', 'transcript-body', 'turn-head', 'turn-user', 'block', 'block-thought', 'block-notice',
      'turn-clip', 'tool', 'tool-row', 'tool-title', 'tool-result', 'cursor', 'skeleton', 'new-output',
      'transcript-banner', 'transcript-foot',
    ],
  ],
  [
    'work page',
    [
      'work-list', 'work-item', 'work-item on', 'work-item stale', 'work-run', 'work-note', 'work-body', 'work-main', 'work-feed',
      'feed-state', 'feed-state live', 'feed-state offline', 'feed-state missing', 'feed-filters', 'feed-list',
      'feed-row', 'work-records',
    ],
  ],
  [
    'AI jobs and suggestions',
    [
      'ai-ic', 'ai-mark', 'ai-chip', 'ai-chip-error', 'ai-progress', 'sg-list', 'sg-group', 'sg-group-head',
      'sg-group-head on', 'sg-confirm', 'sg-card', 'sg-folded', 'sg-open', 'sg-done', 'sg-done on',
      'sg-card stale', 'sg-card failed', 'sg-card-title', 'sg-kind', 'sg-kind ai', 'sg-source', 'sg-source ai',
      'sg-text', 'sg-clip', 'diff-add', 'diff-del', 'sg-dup-pair', 'sg-dup', 'sg-state', 'sg-state stale',
      'sg-state failed', 'sg-strip-row',
    ],
  ],
  [
    'diff viewer',
    [
      'diff-scrim', 'diffv', 'diffv-head', 'diffv-title', 'diffv-ref', 'diffv-desc', 'diffv-bar', 'diffv-body',
      'diffv-foot', 'dtabs', 'dtab', 'dtab on', 'dfile', 'dfile-head', 'dfile-path', 'dlines', 'unified dl',
      'split drow', 'ln', 'dsign', 'wd-add', 'wd-del', 'dhunk', 'd-plus', 'd-minus', 'dnote', 'dnote warn',
    ],
  ],
  [
    'code views',
    [
      'code-row', 'code-row off', 'code-ref', 'code-group-head', 'code-create', 'copy-row', 'repo-chips',
      'repo-chip', 'code-line', 'code-ticket', 'code-crumbs', 'tree', 'tree-row', 'blob', 'ticket-picker',
      'ticket-picker inline',
    ],
  ],
  [
    'approvals',
    [
      'approval-list', 'approval-row', 'approval-row-head', 'approval-title', 'approval-summary', 'approval-back',
      'approval-head', 'approval-verified', 'approval-warning', 'approval-answered', 'impact', 'impact high',
      'impact critical', 'impact irreversible', 'approval-facts', 'approval-pre', 'approval-pre diff',
      'approval-diff-file', 'approval-diff-hunk', 'approval-choices', 'approval-confirm', 'approval-server', 'approval-fingerprint',
      'approval-page phone',
    ],
  ],
  ['companion setup', ['setup-steps', 'setup-head', 'setup-actions', 'setup-tick', 'setup-tick ok', 'setup-path']],
  ['boards on phones', ['phone-board', 'stage-tabs', 'stage-tabs on', 'phone-column']],
  [
    'finish the work',
    [
      'finish-steps', 'finish-step', 'finish-step s-todo', 'finish-step s-skipped', 'finish-flag',
      'finish-build', 'finish-checks', 'finish-actions',
    ],
  ],
];

describe.each(areas)('the %s', (_area, entries) => {
  it('has a rule for every class and state', () => {
    const selectors = rules.flatMap((rule) => rule.selectors.map(classesIn));
    const missing = entries.filter((entry) => {
      const wanted = entry.split(' ');
      return !selectors.some((classes) => wanted.every((name) => classes.has(name)));
    });
    expect(missing).toEqual([]);
  });
});

it('sets each property of a selector in one rule only', () => {
  const seen = new Map<string, string>();
  const repeated: string[] = [];
  for (const rule of rules) {
    for (const selector of rule.selectors) {
      for (const property of rule.properties) {
        const key = `${rule.context} ${selector} { ${property} }`;
        const first = seen.get(key);
        if (first) repeated.push(`${key} in ${first} and ${rule.file}`);
        else seen.set(key, rule.file);
      }
    }
  }
  expect(repeated).toEqual([]);
});

it('takes its colours from the theme tokens, so both themes follow', () => {
  const defined = new Set([
    ...palette.map(([token]) => token),
    ...rules.flatMap((rule) => rule.properties.filter((p) => p.startsWith('--'))),
    // Set on single elements by the components and the frame.
    ...['--lc', '--wa-top', '--wa-right', '--wa-bottom', '--wa-left'],
  ]);
  const all = files.map(([, css]) => css.replace(/\/\*[\s\S]*?\*\//g, '')).join('\n');
  const unknown = [...all.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]).filter((t) => !defined.has(t));
  expect([...new Set(unknown)]).toEqual([]);

  // The few colours that are the same in both themes.
  const fixed = [
    '#5b8cff59', '#e81123', '#fff', '#7882ffcc', '#7882ffb3', '#7882ffe6', '#0009', '#2a9d5c', '#c0392b',
    'rgba(167, 121, 255, 0.35)',
  ];
  const literals = [...all.matchAll(/#[0-9a-f]{3,8}\b|rgba?\([^)]*\)/gi)].map((m) => m[0]);
  const stray = literals.filter((c) => !fixed.includes(c));
  expect([...new Set(stray)]).toEqual([]);
});

// A view may wait for hours (an agent thinking, a slow service) while its marks move, and the web
// view paints on the processor: an endless animation draws a new look a few times a second at most.
const mostChangesPerSecond = 4;
const endless = rules.flatMap((rule) =>
  splitTopLevel(rule.declarations.get('animation') ?? '', ',')
    .filter((animation) => /\binfinite\b/.test(animation))
    .flatMap((animation) => rule.selectors.map((selector) => ({ selector, animation }))),
);

/** How many times a second the animation changes what is drawn: each step of a steps() one,
 * every frame of any other. */
function changesPerSecond(animation: string): number {
  const [, amount, unit] = /(\d*\.?\d+)(m?s)\b/.exec(animation) ?? [];
  const seconds = Number(amount) / (unit === 'ms' ? 1000 : 1);
  const steps = /steps\((\d+)/.exec(animation);
  return steps ? Number(steps[1]) / seconds : Infinity;
}

it('steps every endless animation a few times a second at most', () => {
  expect(endless.map((e) => e.selector)).toEqual(expect.arrayContaining(['.spinner', '.skeleton > *', '.progress.loading > div']));
  const busy = endless.filter((e) => changesPerSecond(e.animation) > mostChangesPerSecond);
  expect(busy.map((e) => `${e.selector} { animation: ${e.animation} }`)).toEqual([]);
});

it('stills every endless animation when the system asks for less motion', () => {
  const stilled = new Set(
    rules
      .filter((rule) => rule.context.includes('prefers-reduced-motion: reduce') && rule.declarations.get('animation') === 'none')
      .flatMap((rule) => rule.selectors),
  );
  expect(endless.map((e) => e.selector).filter((selector) => !stilled.has(selector))).toEqual([]);
  // The transcript's cursor blinks on its run's clock: it stays shown.
  expect(rules.some((rule) => rule.context.includes('prefers-reduced-motion: reduce') && rule.selectors.includes('.cursor.off') && rule.declarations.get('visibility') === 'visible')).toBe(true);
});

it('hides the diff viewer’s shadow for just the viewer’s opening motion, and stills both together', () => {
  const animationOf = (selector: string) =>
    rules.find((rule) => rule.context === '' && rule.selectors.includes(selector) && rule.declarations.has('animation'))?.declarations.get('animation') ?? '';
  const durationOf = (animation: string) => /(?:^|\s)(\d*\.?\d+m?s)\b/.exec(animation)?.[1];
  expect(animationOf('.diff-scrim::before')).toMatch(/^unseen\b/);
  expect(durationOf(animationOf('.diff-scrim::before'))).toBe(durationOf(animationOf('.diffv')));
  const stilled = rules
    .filter((rule) => rule.context.includes('prefers-reduced-motion: reduce') && rule.declarations.get('animation') === 'none')
    .flatMap((rule) => rule.selectors);
  expect(stilled).toEqual(expect.arrayContaining(['.diffv', '.diff-scrim::before']));
});
