// The Code tab's "Browse" card: a repository's folders and files at a branch.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { gitErrorText, primaryRepo, type RepoLink } from '../git';
import { useLatestCall } from '../lib';
import { defaultBranchOf, type TreeEntry } from './types';

/** The longest file text shown. */
export const blobShowLimit = 400_000;
export const copiedNoteMs = 1500;

const entryOrder: Record<TreeEntry['type'], number> = { tree: 0, commit: 1, blob: 2 };

export function sortEntries(entries: readonly TreeEntry[]): TreeEntry[] {
  return [...entries].sort((a, b) => entryOrder[a.type] - entryOrder[b.type] || a.name.localeCompare(b.name));
}

export type BlobView = { binary: true } | { binary: false; text: string; note: string };

/** Where to cut `text` at most `at` units in without splitting a surrogate pair. */
function codePointCut(text: string, at: number): number {
  const last = text.charCodeAt(at - 1);
  return last >= 0xd800 && last <= 0xdbff ? at - 1 : at;
}

export function blobView(content: string): BlobView {
  if (content.includes('\0')) return { binary: true };
  if (content.length <= blobShowLimit) return { binary: false, text: content, note: '' };
  return {
    binary: false,
    text: content.slice(0, codePointCut(content, blobShowLimit)),
    note: `Shown up to ${blobShowLimit.toLocaleString()} characters of ${content.length.toLocaleString()}.`,
  };
}

function joinPath(folder: string, name: string): string {
  return folder ? `${folder}/${name}` : name;
}

function parentOf(path: string): string {
  return path.split('/').slice(0, -1).join('/');
}

type Listing = { entries: TreeEntry[] } | { error: string };
type FileShown = { path: string; view: BlobView | null; error: string };

function Crumbs({ repo, path, go }: { repo: string; path: string; go: (path: string) => void }) {
  const parts = path ? path.split('/') : [];
  return (
    <div class="code-crumbs">
      <button type="button" class="link" onClick={() => go('')}>
        {repo.split('/').at(-1)}
      </button>
      {parts.map((part, i) => (
        <span key={i}>
          {' / '}
          <button type="button" class="link" onClick={() => go(parts.slice(0, i + 1).join('/'))}>
            {part}
          </button>
        </span>
      ))}
    </div>
  );
}

function FileContent({ file }: { file: FileShown }) {
  if (file.error) return <ErrorNote text={file.error} />;
  if (!file.view) return <SpinnerRow />;
  if (file.view.binary) return <div class="faint small pad-row">Binary file, not shown.</div>;
  return (
    <>
      <pre class="blob">{file.view.text}</pre>
      {file.view.note && <div class="faint small pad-row">{file.view.note}</div>}
    </>
  );
}

/** Ctrl+C inside the card with nothing selected copies the path in focus; the note shows for a while. */
function useCopyPath(card: { current: HTMLElement | null }, pathInFocus: () => string) {
  const [copied, setCopied] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key.toLowerCase() !== 'c' || !(event.ctrlKey || event.metaKey) || event.shiftKey) return;
    if (!card.current?.contains(document.activeElement) || (window.getSelection()?.toString() ?? '') !== '') return;
    const path = pathInFocus();
    navigator.clipboard?.writeText(path).catch(() => {});
    setCopied(path);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(''), copiedNoteMs);
  };
  return { copied, onKeyDown };
}

export function RepoBrowser({ links }: { links: RepoLink[] }) {
  const [repo, setRepo] = useState(() => primaryRepo(links) ?? links[0]);
  const [ref, setRef] = useState(defaultBranchOf(repo));
  const [branches, setBranches] = useState<string[]>([]);
  const [path, setPath] = useState('');
  const [listing, setListing] = useState<Listing | null>(null);
  const [file, setFile] = useState<FileShown | null>(null);
  const card = useRef<HTMLElement>(null);

  const readBranches = useLatestCall(
    (name: string) => api.git.branches(name),
    (list) => setBranches(list as string[]),
    () => setBranches([]),
  );
  useEffect(() => readBranches.call(repo.repo), [repo, readBranches]);

  const readTree = useLatestCall(
    (name: string, at: string, folder: string) => api.git.tree(name, at, folder),
    (entries) => setListing({ entries: sortEntries(entries as TreeEntry[]) }),
    (failure) => setListing({ error: gitErrorText(failure) }),
  );
  useEffect(() => {
    setListing(null);
    readTree.call(repo.repo, ref, path);
  }, [repo, ref, path, readTree]);

  const readBlob = useLatestCall(
    (name: string, at: string, filePath: string) => api.git.blob(name, at, filePath),
    (content, _name, _at, filePath) => setFile({ path: filePath, view: blobView(content), error: '' }),
    (failure, _name, _at, filePath) => setFile({ path: filePath, view: null, error: gitErrorText(failure) }),
  );

  const chooseRepo = (name: string) => {
    const next = links.find((link) => link.repo === name) ?? repo;
    setRepo(next);
    setRef(defaultBranchOf(next));
    setPath('');
    setFile(null);
  };
  const chooseRef = (next: string) => {
    readBlob.drop();
    setRef(next);
    setFile(null);
  };
  const openFolder = (folder: string) => {
    readBlob.drop();
    setPath(folder);
    setFile(null);
  };
  const openFile = (filePath: string) => {
    setFile({ path: filePath, view: null, error: '' });
    readBlob.call(repo.repo, ref, filePath);
  };

  const { copied, onKeyDown } = useCopyPath(card, () => {
    const focused = (document.activeElement as HTMLElement | null)?.dataset?.path;
    return focused || file?.path || path || repo.repo;
  });
  const branchChoices = branches.includes(ref) ? branches : [ref, ...branches];

  return (
    <section class="panel-card" ref={card} onKeyDown={onKeyDown}>
      <div class="panel-card-head">
        <h3>Browse</h3>
        {links.length > 1 && (
          <select aria-label="Repository" value={repo.repo} onChange={(event) => chooseRepo(event.currentTarget.value)}>
            {links.map((link) => (
              <option key={link.repo} value={link.repo}>
                {link.repo}
              </option>
            ))}
          </select>
        )}
        <select aria-label="Branch" value={ref} onChange={(event) => chooseRef(event.currentTarget.value)}>
          {branchChoices.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <span class="faint small push" role="status">
          {copied ? `Copied ${copied}` : 'Ctrl+C copies the path'}
        </span>
      </div>
      <div class="panel-card-body">
        <Crumbs repo={repo.repo} path={path} go={openFolder} />
        {!listing ? (
          <SpinnerRow />
        ) : 'error' in listing ? (
          <ErrorNote text={listing.error} onRetry={() => readTree.call(repo.repo, ref, path)} />
        ) : (
          <div class="tree">
            {path && (
              <button type="button" class="tree-row" data-path={parentOf(path)} onClick={() => openFolder(parentOf(path))}>
                <Icon name="folder" size={14} />
                ..
              </button>
            )}
            {listing.entries.map((entry) => (
              <TreeRow key={entry.name} entry={entry} path={joinPath(path, entry.name)} openFolder={openFolder} openFile={openFile} />
            ))}
            {listing.entries.length === 0 && <div class="faint small pad-row">Empty.</div>}
          </div>
        )}
        {file && (
          <>
            <div class="code-crumbs">{file.path}</div>
            <FileContent file={file} />
          </>
        )}
      </div>
    </section>
  );
}

interface TreeRowProps {
  entry: TreeEntry;
  path: string;
  openFolder: (path: string) => void;
  openFile: (path: string) => void;
}

function TreeRow({ entry, path, openFolder, openFile }: TreeRowProps) {
  if (entry.type === 'commit') {
    return (
      <button type="button" class="tree-row" disabled title={`${path}: a submodule`}>
        <Icon name="commit" size={14} />
        {entry.name}
      </button>
    );
  }
  const folder = entry.type === 'tree';
  return (
    <button type="button" class="tree-row" data-path={path} onClick={() => (folder ? openFolder(path) : openFile(path))}>
      <Icon name={folder ? 'folder' : 'file'} size={14} />
      <span class="ellipsis">{entry.name}</span>
      {!folder && typeof entry.size === 'number' && <span class="faint small push">{entry.size} B</span>}
    </button>
  );
}
