// Prints the page's size as the executable stores it (brotli), and insists on the one
// script and one stylesheet that the page document names.
import { brotliCompressSync, constants } from 'node:zlib';
import type { Plugin } from 'vite';

const kib = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;

function brotliSize(content: string | Uint8Array): number {
  return brotliCompressSync(content, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

export function bundleReport(): Plugin {
  return {
    name: 'brindle-bundle-report',
    apply: 'build',
    writeBundle(_options, bundle) {
      const outputs = Object.values(bundle);
      const scripts = outputs.filter((o) => o.fileName.endsWith('.js'));
      const styles = outputs.filter((o) => o.fileName.endsWith('.css'));
      if (scripts.length !== 1 || !/^assets\/index-[\w-]+\.js$/.test(scripts[0].fileName)) {
        this.error(`expected one script assets/index-<hash>.js, got ${scripts.map((o) => o.fileName).join(', ')}`);
      }
      if (styles.length !== 1 || !/^assets\/index-[\w-]+\.css$/.test(styles[0].fileName)) {
        this.error(`expected one stylesheet assets/index-<hash>.css, got ${styles.map((o) => o.fileName).join(', ')}`);
      }
      let total = 0;
      for (const output of [...scripts, ...styles]) {
        const content = output.type === 'chunk' ? output.code : output.source;
        const size = brotliSize(content);
        total += size;
        console.log(`${output.fileName}: ${kib(Buffer.byteLength(content))}, brotli ${kib(size)}`);
      }
      console.log(`page bundle, brotli: ${kib(total)} (${total} bytes)`);
    },
  };
}
