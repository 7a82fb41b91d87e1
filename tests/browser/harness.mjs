// Shared pieces of the page tests: finding chromium and playwright-core (a skip, exit 77,
// when either is missing), starting the programs under test, reading the page address
// they print, and waiting with deadlines.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import path from 'node:path';

export const SKIP = 77;

export function skip(message) {
  console.log(`skipped: ${message}`);
  process.exit(SKIP);
}

function executable(file) {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// CHROMIUM names the browser; otherwise the first chromium on PATH.
export function findChromium() {
  if (process.env.CHROMIUM)
    return executable(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (dir && executable(file))
        return file;
    }
  }
  return null;
}

// The browser, or a skip. Never downloads one: playwright-core drives the chromium found.
export async function launchBrowser() {
  const executablePath = findChromium();
  if (!executablePath)
    skip("chromium is not installed (scripts/setup.sh --tests installs Debian's chromium, or set CHROMIUM)");
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch {
    skip('playwright-core is missing from tests/browser/node_modules (scripts/setup.sh installs it)');
  }
  // The background-networking flags keep chromium from calling out of a closed network.
  return playwright.chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

export function requireEnv(name) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

export function artifactPath(name) {
  const dir = process.env.BROWSER_ARTIFACTS || path.join(process.cwd(), 'artifacts');
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// A program under test in a process group of its own, with its output kept by line.
export class Program {
  constructor(argv, { env = {}, cwd } = {}) {
    this.argv = argv;
    this.out = '';
    this.err = '';
    this.exit = null;
    this.waiters = [];
    this.child = spawn(argv[0], argv.slice(1), {
      cwd, env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'], detached: true,
    });
    this.child.stdout.on('data', (d) => { this.out += d; this.wake(); });
    this.child.stderr.on('data', (d) => { this.err += d; this.wake(); });
    this.child.on('exit', (code, signal) => {
      this.exit = { code, signal };
      this.wake();
    });
    this.child.stdin.on('error', () => {}); // a program that has ended takes no more input
  }

  wake() {
    for (const w of this.waiters.splice(0))
      w();
  }

  // Resolves when check() gives a value other than undefined; rejects at the deadline.
  until(check, what, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error(`${path.basename(this.argv[0])}: no ${what} within ${timeoutMs} ms\n` +
                         `stdout:\n${this.out}\nstderr:\n${this.err}`));
      }, timeoutMs);
      const look = () => {
        const value = check();
        if (value !== undefined) {
          clearTimeout(timer);
          resolve(value);
        } else if (this.exit !== null && what !== 'exit') {
          clearTimeout(timer);
          reject(new Error(`${path.basename(this.argv[0])} ended (${JSON.stringify(this.exit)}) ` +
                           `before ${what}\nstdout:\n${this.out}\nstderr:\n${this.err}`));
        } else {
          this.waiters.push(look);
        }
      };
      look();
    });
  }

  // The page address from a line "... at http://HOST:PORT/?key=KEY" on standard error: the
  // owner's, which hands the browser the page's cookie.
  pageUrl(timeoutMs = 10000) {
    return this.until(() => {
      const m = this.err.match(/ at (http:\/\/[^\s]+\/\?key=[0-9a-f]+)\s*$/m);
      return m ? m[1] : undefined;
    }, 'page address', timeoutMs);
  }

  waitForOutput(pattern, timeoutMs = 10000) {
    return this.until(() => (pattern.test(this.out) ? true : undefined), `output ${pattern}`, timeoutMs);
  }

  write(text) {
    this.child.stdin.write(text);
  }

  endInput() {
    this.child.stdin.end();
  }

  waitForExit(timeoutMs = 10000) {
    return this.until(() => (this.exit !== null ? this.exit : undefined), 'exit', timeoutMs);
  }

  kill() {
    if (this.exit === null) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }
}
