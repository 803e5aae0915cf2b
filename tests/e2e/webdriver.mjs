// Drives brindle-e2e through WebKitWebDriver: one application process per session, each with
// its own temporary data folders.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { after, before, beforeEach } from 'node:test';
import { decodePng } from './png.mjs';

const root = resolve(import.meta.dirname, '../..');
export const appBinary = process.env.BRINDLE_E2E_BIN ?? join(root, 'build', 'brindle-e2e');
export const artifactsDir = join(root, 'tests', 'e2e', 'artifacts');

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

async function waitForDriver(base, deadline) {
  while (Date.now() < deadline) {
    try {
      const answer = await fetch(`${base}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

/** How long the web view takes at most to write a local-storage change to disk. */
const storageSettleMs = 2000;

export class AppSession {
  /** Starts the application with `env` added to its environment and `dataFiles` ({name: text})
   * in its data folder, as an earlier run of it would have left them. */
  static async start({ env = {}, dataFiles = {} } = {}) {
    const session = new AppSession(mkdtempSync(join(tmpdir(), 'brindle-e2e-')), env);
    for (const [name, text] of Object.entries(dataFiles)) {
      mkdirSync(dirname(session.dataFile(name)), { recursive: true });
      writeFileSync(session.dataFile(name), text);
    }
    await session.open();
    return session;
  }

  constructor(home, env) {
    this.home = home;
    this.env = env;
    /** Everything the driver and the application wrote to standard error, over every start. */
    this.stderr = '';
  }

  /** Starts the application over this session's folders. */
  async open() {
    const home = this.home;
    const port = await freePort();
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: {
        ...process.env,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_STATE_HOME: join(home, 'state'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
        ...this.env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true, // its own process group, so close() ends the application with it
    });
    this.driver.stderr.setEncoding('utf8');
    this.driver.stderr.on('data', (text) => {
      this.stderr += text;
      process.stderr.write(text);
    });
    this.base = `http://127.0.0.1:${port}`;
    await waitForDriver(this.base, Date.now() + 15000);
    const created = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: appBinary, args: [] } } },
    });
    this.id = created.sessionId;
    await this.waitFor('document.readyState === "complete" && !!window.__BRINDLE_IPC__');
  }

  /** True from open() until close() or kill(). */
  get isOpen() {
    return this.driver?.exitCode === null && this.driver.signalCode === null;
  }

  /** Closes the application and starts it again, keeping its data and the web view's storage. */
  async restart() {
    // The web view writes its local storage to disk a moment after a change; closing at once
    // would cut that write off, which no person closing the window does.
    await new Promise((resolveWait) => setTimeout(resolveWait, storageSettleMs));
    await this.close();
    await this.open();
  }

  /** Kills the application at once, as a crash or a power cut would, and starts it again over
   * the same folders: what it had not written to disk yet is lost. */
  async killAndRestart() {
    await this.kill();
    await this.open();
  }

  /** Kills the application at once, as a crash or a power cut would; open() starts it again. */
  async kill() {
    const exited = new Promise((resolveExit) => this.driver.once('exit', resolveExit));
    process.kill(-this.driver.pid, 'SIGKILL');
    await exited;
  }

  /** The CPU time in seconds that each of the driver's descendants has used so far, by command
   * name (the application is "brindle-e2e", its web process "WebKitWebProces"). */
  cpuSeconds() {
    const stats = new Map();
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
        // The name may hold spaces and parentheses; the fields after it are plain.
        const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
        const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
        stats.set(Number(entry), { name, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
      } catch {
        // ended while listed
      }
    }
    const seconds = {};
    const inTree = (pid) => pid === this.driver.pid || (stats.has(pid) && pid > 1 && inTree(stats.get(pid).parent));
    for (const [pid, stat] of stats) {
      // Linux counts CPU time in ticks of 1/100 s (USER_HZ).
      if (pid !== this.driver.pid && inTree(pid)) seconds[stat.name] = (seconds[stat.name] ?? 0) + stat.ticks / 100;
    }
    return seconds;
  }

  /** A file of the application's data folder. */
  dataFile(name) {
    return join(this.home, 'data', 'cloud.fenwharf.brindle', name);
  }

  async request(method, path, body) {
    const answer = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${path}: ${value?.error} ${value?.message ?? ''}`);
    return value;
  }

  /** Runs `body` (the text of an async function body) in the page and returns its result. */
  run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: error instanceof Error ? String(error) : error }));`;
    return this.request('POST', `/session/${this.id}/execute/async`, { script, args });
  }

  /** The reply of a command, or its error value: {value} or {error}. */
  invoke(cmd, args) {
    return this.run('return window.__BRINDLE_IPC__.invoke(args[0], args[1]);', cmd, args ?? {});
  }

  /** Loads the page anew; WebDriver's refresh returns once the new page has loaded, so no later
   * step runs against the old one (as it may after location.reload()). */
  reload() {
    return this.request('POST', `/session/${this.id}/refresh`, {});
  }

  async waitFor(condition, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const { value } = await this.run(`return !!(${condition});`);
      if (value) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`timed out waiting for ${condition}`);
  }

  /** Presses the keys in order and releases them in reverse, as one chord (WebDriver key codes
   * such as "\uE004" for Tab and "\uE009" for Control). */
  pressKeys(...keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = keys.toReversed().map((value) => ({ type: 'keyUp', value }));
    const actions = [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }];
    return this.request('POST', `/session/${this.id}/actions`, { actions });
  }

  windowRect() {
    return this.request('GET', `/session/${this.id}/window/rect`);
  }

  /** Resizes the window and waits until the page has the new size. */
  async resizeWindow(width, height) {
    await this.request('POST', `/session/${this.id}/window/rect`, { width, height });
    await this.waitFor(`innerWidth === ${width} && innerHeight === ${height}`);
  }

  /** Sets a field of the page as typing would. */
  fill(selector, value) {
    return this.run(
      `const field = document.querySelector(args[0]);
       field.value = args[1];
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      selector,
      value,
    );
  }

  /** Clicks the button inside `scope` (a page expression) whose text is `text`, else the first
   * whose text starts with it (a button may carry its shortcut after its name); waits for it to be
   * drawn first, since a view's code may still be loading. */
  async clickButton(text, scope = 'document') {
    const button = `(() => {
       const buttons = [...((${scope})?.querySelectorAll('button') ?? [])];
       const named = (b) => b.textContent.trim();
       return buttons.find((b) => named(b) === ${JSON.stringify(text)}) ?? buttons.find((b) => named(b).startsWith(${JSON.stringify(text)}));
     })()`;
    await this.waitFor(button);
    await this.run(`${button}.click();`);
  }


  /** Moves the pointer to the middle of the element that `selector` finds. */
  async hover(selector) {
    const origin = await this.findElement(selector);
    const actions = [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }] }];
    await this.request('POST', `/session/${this.id}/actions`, { actions });
  }

  /** Clicks the element that `selector` finds as the pointer would: pressed, released, focused. */
  async click(selector) {
    const element = Object.values(await this.findElement(selector))[0];
    await this.request('POST', `/session/${this.id}/element/${element}/click`, {});
  }

  /** The driver's reference to the element that `selector` finds. */
  findElement(selector) {
    return this.request('POST', `/session/${this.id}/element`, { using: 'css selector', value: selector });
  }

  /** A snapshot (base64 PNG) taken by `take`. The driver's snapshot waits for the page's next
   * paint, which a still page never makes: one invisible pixel keeps changing until it is taken. */
  async painted(take) {
    await this.run(`
      const pixel = document.body.appendChild(document.createElement('div'));
      pixel.id = 'screenshot-tick';
      pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      const tick = (time) => {
        pixel.style.opacity = String((Math.floor(time) % 2) / 100);
        if (pixel.isConnected) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`);
    return take().finally(() => this.run('document.getElementById("screenshot-tick")?.remove();'));
  }

  async screenshot(name) {
    const png = await this.painted(() => this.request('GET', `/session/${this.id}/screenshot`));
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, `${name}.png`), Buffer.from(png, 'base64'));
  }

  /** The pixels of the element that `selector` finds, as the web view paints it (decodePng). */
  async elementPixels(selector) {
    const element = Object.values(await this.findElement(selector))[0];
    const png = await this.painted(() => this.request('GET', `/session/${this.id}/element/${element}/screenshot`));
    return decodePng(Buffer.from(png, 'base64'));
  }

  async close() {
    // Ending the session closes the application; the driver may answer that its window is gone.
    await this.request('DELETE', `/session/${this.id}`).catch(() => {});
    const exited = new Promise((resolveExit) => this.driver.once('exit', resolveExit));
    try {
      process.kill(-this.driver.pid, 'SIGKILL');
      await exited;
    } catch {
      // already gone
    }
  }

  async stop() {
    await this.close();
    // The web process may still be finishing a cache write as it dies.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** One application for the whole test file: started before its first test, stopped after its last. */
export function useAppSession(options) {
  let session;
  before(async () => {
    session = await AppSession.start(options);
  });
  // A test that failed while the application was closed leaves the next one an open application.
  beforeEach(async () => {
    if (session && !session.isOpen) await session.open();
  });
  after(async () => {
    await session?.stop();
  });
  return new Proxy(
    {},
    {
      get(_target, name) {
        const value = session[name];
        return typeof value === 'function' ? value.bind(session) : value;
      },
    },
  );
}

/** Starts a fake program of build/, with `env` added to its environment; resolves with its
 * process, the first line it prints and `laterLines()`, the whole lines it has printed since. */
export async function startFake(program, args = [], env = {}) {
  const fake = spawn(join(root, 'build', program), args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  let out = '';
  const firstLine = await new Promise((resolveLine, reject) => {
    fake.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolveLine(out.split('\n')[0].trim());
    });
    fake.on('exit', () => reject(new Error(`${program} ended`)));
  });
  const laterLines = () => out.split('\n').slice(1, -1);
  return { fake, firstLine, laterLines };
}

/** A fake service program of build/ for the whole test file; resolves the address it prints. */
function useFakeProgram(program, args = []) {
  let fake;
  const started = {
    /** Sets one of the fake's /test/ switches. */
    async test(name, body = {}) {
      const answer = await fetch(new URL(`/test/${name}`, started.url), { method: 'POST', body: JSON.stringify(body) });
      if (answer.status !== 200) throw new Error(`/test/${name} answered ${answer.status}`);
    },
  };
  before(async () => {
    ({ fake, firstLine: started.url } = await startFake(program, args));
  });
  after(() => fake?.kill());
  return started;
}

/** The fake backlog service for the whole test file; resolves its base address (…/app). */
export function useFakeBacklog(args = []) {
  return useFakeProgram('brindle-fake-backlog', args);
}

/** The fake approvals service for the whole test file; resolves its address. */
export function useFakeYeslane() {
  return useFakeProgram('brindle-fake-yeslane');
}

/** Stores an organisation sign-in with `token` in the application's data folder. */
export function signInForApprovals(session, org, token) {
  const dataFolder = session.dataFile('');
  return new Promise((resolveDone, reject) => {
    const helper = spawn(join(root, 'build', 'brindle-fake-yeslane'), ['--sign-in', dataFolder, org, token], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    helper.on('exit', (code) => (code === 0 ? resolveDone() : reject(new Error(`--sign-in ended with ${code}`))));
  });
}

/** A scratch folder whose LOCALAPPDATA holds the fake companion's program in TKH's usual place,
 * so the application can start it; started there it writes hook.json into `tkhFolder` (under
 * APPDATA). The companion and the folder go when the file's tests end. */
export function launchableTkh(name) {
  const scratch = mkdtempSync(join(tmpdir(), `brindle-e2e-${name}-`));
  const appdata = join(scratch, 'appdata');
  const tkhFolder = join(appdata, 'com.tinkerhaw.desktop');
  const localAppData = join(scratch, 'local');
  mkdirSync(join(localAppData, 'Tinkerhaw'), { recursive: true });
  symlinkSync(join(root, 'build', 'brindle-fake-tkh'), join(localAppData, 'Tinkerhaw', 'tinkerhaw'));
  after(() => {
    // The launched companion lives in a session of its own: end it by the process id it announced.
    const hookFile = join(tkhFolder, 'hook.json');
    if (existsSync(hookFile)) {
      try {
        process.kill(JSON.parse(readFileSync(hookFile, 'utf8')).pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    rmSync(scratch, { recursive: true, force: true });
  });
  return { scratch, tkhFolder, env: { APPDATA: appdata, LOCALAPPDATA: localAppData } };
}

/**
 * The fake companion, writing hook.json into `folder` (TKH's data folder); resolves once it
 * listens. Returns {stop(), requests()}: requests() gives the requests that reached it, in order,
 * when it was started with --print-requests.
 */
export async function startFakeCompanion(folder, args = []) {
  const { fake, firstLine: hookFile, laterLines } = await startFake('brindle-fake-tkh', [folder, ...args]);
  const end = (signal) => {
    if (fake.exitCode !== null || fake.signalCode !== null) return Promise.resolve();
    const exited = new Promise((resolveExit) => fake.once('exit', resolveExit));
    fake.kill(signal);
    return exited;
  };
  return {
    requests: () => laterLines().map((line) => JSON.parse(line)),
    /** Asks it `method` over a connection of the test's own, as any client may. */
    ask: (method, params) => askCompanion(hookFile, method, params),
    stop: () => end('SIGTERM'),
    /** Ends it at once, as a crash would: its hook.json and socket file stay behind. */
    crash: () => end('SIGKILL'),
    /** Sends it away as a TKH that quits, its agents going on; `back()` brings it back. */
    away: () => fake.kill('SIGUSR1'),
    back: () => fake.kill('SIGUSR2'),
  };
}

/** One request to the companion that `hookFile` names, over a connection of its own; resolves
 * with its result, rejects with its error. */
async function askCompanion(hookFile, method, params = {}) {
  const { socket: path, secret } = JSON.parse(readFileSync(hookFile, 'utf8'));
  const socket = createConnection(path);
  try {
    socket.write(`${JSON.stringify({ t: 'hello', secret })}\n`);
    socket.write(`${JSON.stringify({ t: 'request', id: 1, method, params })}\n`);
    for await (const line of createInterface({ input: socket })) {
      const frame = JSON.parse(line);
      if (frame.t !== 'respond' || frame.id !== 1) continue;
      if (frame.error !== undefined) throw new Error(`${method}: ${frame.error}`);
      return frame.result;
    }
    throw new Error(`${method}: the companion hung up`);
  } finally {
    socket.destroy();
  }
}

/** The key of the demo organisation's signed-in person on the fake backlog. */
export const demoKey = 'vrel_fake_personal_key_0001';

/** The fake's own JSON answer to a read with the demo key, as the application would get it. */
export async function demoGet(url) {
  const answer = await fetch(url, { headers: { Authorization: `Bearer ${demoKey}` } });
  if (answer.status !== 200) throw new Error(`${url} answered ${answer.status}`);
  return answer.json();
}

/** Points the application at the fake backlog (`baseUrl`, …/app) and signs in with the demo key. */
export async function signInToDemo(session, baseUrl) {
  await useDemoKey(session, baseUrl);
  await session.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
}

/** Points the application at the fake backlog and enters the demo key, without waiting for the workspace's data. */
export async function useDemoKey(session, baseUrl) {
  const { value: settings } = await session.invoke('settings_get');
  await session.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: baseUrl } });
  await session.reload();
  await enterDemoKey(session);
}

/** On the sign-in screen, signs in with the demo key. */
export async function enterDemoKey(session) {
  await session.waitFor('document.querySelector(".signin-card input[name=key]")');
  await session.run(
    `const field = document.querySelector('.signin-card input[name=key]');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));
     [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`,
    demoKey,
  );
}

/** Opens the palette (Ctrl+K) and types `query` into it. */
export async function typeInPalette(session, query) {
  await session.pressKeys('\uE009', 'k');
  await session.waitFor('document.querySelector(".find-input input") === document.activeElement');
  await session.run(
    `const field = document.querySelector('.find-input input');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    query,
  );
}

/** The text of the element `selector` (a page expression) picks, '' when there is none. */
export const textOf = (selector) => `((${selector})?.textContent ?? '')`;

/** The open ticket panel's Work section, as a page expression. */
export const ticketWorkSection = `document.querySelector('.tpanel section[aria-label="Work"]')`;

/** Opens the ticket `{ key, title }` in its panel through the palette. */
export async function openTicket(session, ticket) {
  await typeInPalette(session, ticket.key);
  await session.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(ticket.title)}`);
  await session.pressKeys('\uE007');
  await session.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(ticket.title)}`);
}

/** Opens a project from its program's page, in board or list mode. */
export async function openProject(session, program, project, mode) {
  await session.run(
    `[...document.querySelectorAll('.sidebar .nav-group .nav-label')].find((l) => l.textContent.includes(args[0])).click();`,
    program,
  );
  await session.waitFor('document.querySelector(".project-card")');
  await session.run(
    `const card = [...document.querySelectorAll('.project-card')].find((c) => c.querySelector('h3').textContent === args[0]);
     [...card.querySelectorAll('.project-card-foot button')].find((b) => b.textContent === args[1]).click();`,
    project,
    mode === 'list' ? 'List' : 'Board',
  );
  await session.waitFor('document.querySelector(".project-page")');
}

/** How far the document itself is scrolled and how much more than the window it holds, and where
 * the title bar is: all 0 while the window stays put, whatever its content does. */
export async function documentScroll(session) {
  const { value } = await session.run(`
    const page = document.scrollingElement;
    return {
      top: page.scrollTop,
      left: page.scrollLeft,
      extraHeight: page.scrollHeight - innerHeight,
      extraWidth: page.scrollWidth - innerWidth,
      titleBar: document.querySelector('.titlebar').getBoundingClientRect().top,
    };`);
  return value;
}

export const stillDocument = { top: 0, left: 0, extraHeight: 0, extraWidth: 0, titleBar: 0 };

/** How the Back button stands to the banner: wholly below it, and reached by a click at its middle. */
export async function backAndBanner(session) {
  const { value } = await session.run(`
    const back = document.querySelector('.back-btn').getBoundingClientRect();
    const banner = document.querySelector('.banner').getBoundingClientRect();
    const hit = document.elementFromPoint(back.left + back.width / 2, back.top + back.height / 2);
    return { below: back.top >= banner.bottom, onTop: !!hit?.closest('.back-btn') };`);
  return value;
}

/** The environment that makes the web view name an Android phone, so the page takes its phone form. */
export const phoneEnv = {
  BRINDLE_E2E_PHONE_AGENT: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile Safari/605.1.15',
};

/** Screenshots of the page as it is, in the light and then the dark theme, named `<name>-<theme>`. */
export async function screenshotBothThemes(session, name) {
  for (const theme of ['light', 'dark']) {
    await session.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); await new Promise((r) => setTimeout(r, 600));`);
    await session.screenshot(`${name}-${theme}`);
  }
  await session.run(`document.documentElement.removeAttribute('data-theme');`);
}
