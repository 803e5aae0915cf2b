// Prints the page's size as the executable stores it (brotli): what the window loads at start
// (the entry script, the chunks it imports and the stylesheet) against its budget, and beside
// it the chunks, with their stylesheets, that views load when first opened. A budgeted build fails over the budget, so
// that no change lets the first load grow past it unseen. Insists on the one entry script and
// one stylesheet that the page document names.
import { brotliCompressSync, constants } from 'node:zlib';
import type { Plugin, Rolldown } from 'vite';

const firstLoadBudgetBytes = 100_000;

const bytes = (count: number) => `${count.toLocaleString('en-US')} bytes`;

function brotliSize(content: string | Uint8Array): number {
  return brotliCompressSync(content, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

/** The entry and every chunk it imports, directly or through another. */
function loadedAtStart(entry: Rolldown.OutputChunk, chunks: Map<string, Rolldown.OutputChunk>): Rolldown.OutputChunk[] {
  const found = new Set([entry]);
  for (const chunk of found) {
    for (const name of chunk.imports) found.add(chunks.get(name)!);
  }
  return [...found];
}

/** Prints each file's size and returns their brotli total. */
function report(files: (Rolldown.OutputChunk | Rolldown.OutputAsset)[]): number {
  let total = 0;
  for (const file of files) {
    const content = file.type === 'chunk' ? file.code : file.source;
    const size = brotliSize(content);
    total += size;
    console.log(`${file.fileName}: ${bytes(Buffer.byteLength(content))}, brotli ${bytes(size)}`);
  }
  return total;
}

/** `budgeted`: whether the first load is held to the budget (not for a build with test-only code). */
export function bundleReport({ budgeted }: { budgeted: boolean }): Plugin {
  return {
    name: 'brindle-bundle-report',
    apply: 'build',
    writeBundle(_options, bundle) {
      const outputs = Object.values(bundle);
      const chunks = new Map(outputs.flatMap((o) => (o.type === 'chunk' ? [[o.fileName, o] as const] : [])));
      const entries = [...chunks.values()].filter((c) => c.isEntry);
      const styles = outputs.filter((o) => o.fileName.endsWith('.css'));
      if (entries.length !== 1 || !/^assets\/index-[\w-]+\.js$/.test(entries[0].fileName)) {
        this.error(`expected one entry script assets/index-<hash>.js, got ${entries.map((o) => o.fileName).join(', ')}`);
      }
      // The document's own stylesheet; any other comes with the chunk that imports it.
      const entryStyles = styles.filter((o) => /^assets\/index-[\w-]+\.css$/.test(o.fileName));
      if (entryStyles.length !== 1) {
        this.error(`expected one stylesheet assets/index-<hash>.css, got ${styles.map((o) => o.fileName).join(', ')}`);
      }
      const atStart = loadedAtStart(entries[0], chunks);
      const onFirstUse = [...chunks.values()].filter((c) => !atStart.includes(c));
      const laterStyles = styles.filter((o) => !entryStyles.includes(o));
      const first = report([...atStart, ...entryStyles]);
      const later = report([...onFirstUse, ...laterStyles]);
      const against = budgeted ? ` against the budget of ${bytes(firstLoadBudgetBytes)}` : '';
      console.log(`first load (entry, ${atStart.length - 1} chunks it imports, stylesheet), brotli: ${bytes(first)}${against}`);
      console.log(`loaded when a view is first opened, brotli: ${bytes(later)} in ${onFirstUse.length} chunks and ${laterStyles.length} stylesheets`);
      if (budgeted && first > firstLoadBudgetBytes) {
        this.error(`the first load is over its budget: ${bytes(first)} brotli against ${bytes(firstLoadBudgetBytes)}`);
      }
    },
  };
}
