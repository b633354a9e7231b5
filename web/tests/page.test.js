// The page in a real browser (Debian's chromium, headless, through
// Playwright): what it offers is byte for byte what quarn writes on the
// command line from the same download, a damaged download is said and
// what is whole still offered, a big download leaves the page responsive,
// and the page asks for nothing but its own files.
//
//   node --test web/tests/     (after cmake --build --preset web and the native build)
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '../..');
const page_folder = process.env.QUARN_PAGE || path.join(root, 'build-web/page');
const quarn = process.env.QUARN_BINARY || path.join(root, 'build/quarn');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-page-'));

let browser;
let server;
let address;

function serve() {
  return new Promise((resolve) => {
    server = http.createServer((request, response) => {
      const file = path.join(page_folder, decodeURIComponent(new URL(request.url, 'http://x').pathname));
      if (!file.startsWith(page_folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200).end(fs.readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}/`));
  });
}

before(async () => {
  address = await serve();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A fresh page whose every request is kept, to be checked: only the page's
// own files (and the blobs it makes) may be asked for.
async function openPage(url = address + 'index.html') {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => { throw error; });
  await page.goto(url);
  page.ownRequestsOnly = () => {
    const own = requests.filter((url) => !url.startsWith(address) && !url.startsWith('blob:') &&
      !url.startsWith('data:') && !url.startsWith('file:'));
    assert.deepStrictEqual(own, [], 'requests beyond the page');
  };
  return page;
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function run(command, args, options = {}) {
  return execFileSync(command, args, { cwd: scratch, ...options });
}

// Picks the files for the page, as a user would.
async function pick(page, files) {
  await page.setInputFiles('#pick', files);
}

// Drops the files on the page, as a file manager would.
async function drop(page, files) {
  const payload = files.map((file) => ({ name: path.basename(file), data: fs.readFileSync(file).toString('base64') }));
  await page.evaluate((payload) => {
    const transfer = new DataTransfer();
    for (const file of payload)
      transfer.items.add(new File([Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0))], file.name));
    document.getElementById('drop').dispatchEvent(
      new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
}

// Clicks a download's choice and saves what it offers, by name.
async function choose(page, download, job, kind = 'd64') {
  const view = page.locator('.download', { hasText: download });
  await view.locator('.disk-kind').selectOption(kind);
  await view.locator(`button[data-job="${job}"]`).click();
  await view.locator('.outputs li').first().waitFor({ timeout: 120000 });
  const saved = {};
  for (const link of await view.locator('.outputs a').all()) {
    const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
    saved[await link.getAttribute('download')] = fs.readFileSync(await file.path());
  }
  return { view, saved };
}

function filesUnder(folder, below = '') {
  const found = {};
  for (const name of fs.readdirSync(folder)) {
    const full = path.join(folder, name);
    if (fs.statSync(full).isDirectory()) Object.assign(found, filesUnder(full, below + name + '/'));
    else found[below + name] = fs.readFileSync(full);
  }
  return found;
}

// A zip holding a .d64 with error bytes and a Lynx archive.
function makeDownload() {
  const sample = path.join(root, 'examples/sample.lbr');
  fs.mkdirSync(path.join(scratch, 'made'), { recursive: true });
  run(quarn, ['-q', '-D', 'made/game.d64', sample]);
  const disk = fs.readFileSync(path.join(scratch, 'made/game.d64'));
  const errors = Buffer.alloc(683, 1);
  errors[400] = 5; // a sector the drive could not read
  fs.writeFileSync(path.join(scratch, 'made/game.d64'), Buffer.concat([disk, errors]));
  run(quarn, ['-q', '-n', '-d', 'made/files', sample]);
  run('cbmconvert', ['-L', 'made/demo.lnx', ...fs.readdirSync(path.join(scratch, 'made/files'))
    .filter((name) => name.endsWith('.prg')).map((name) => path.join('made/files', name))],
  { stdio: 'ignore' });
  run('zip', ['-q', '-j', 'download.zip', 'made/game.d64', 'made/demo.lnx']);
  return path.join(scratch, 'download.zip');
}

test('the disk and the files are what quarn writes from the same zip', async () => {
  const download = makeDownload();
  run(quarn, ['-q', '-x', '-D', 'disks/', download]);
  run(quarn, ['-q', '-x', '-n', '-d', 'files', download]);
  const page = await openPage();
  await drop(page, [download]);
  const listing = page.locator('.download .listing');
  await listing.waitFor();
  assert.match(await listing.textContent(), /game\.d64/);

  const disks = await choose(page, 'download.zip', 'disk');
  const expectedDisks = filesUnder(path.join(scratch, 'disks'));
  assert.deepStrictEqual(Object.keys(disks.saved).sort(), Object.keys(expectedDisks).map((name) => name.split('/').pop()).sort());
  for (const [name, bytes] of Object.entries(expectedDisks))
    assert.strictEqual(sha256(disks.saved[name.split('/').pop()]), sha256(bytes), name);

  const files = await choose(page, 'download.zip', 'files');
  const unzipped = path.join(scratch, 'unzipped');
  fs.writeFileSync(path.join(scratch, 'files.zip'), files.saved['files.zip']);
  run('unzip', ['-q', '-o', 'files.zip', '-d', unzipped]);
  const expectedFiles = filesUnder(path.join(scratch, 'files'));
  const gotFiles = filesUnder(unzipped);
  assert.deepStrictEqual(Object.keys(gotFiles).sort(), Object.keys(expectedFiles).sort());
  for (const [name, bytes] of Object.entries(expectedFiles))
    assert.strictEqual(sha256(gotFiles[name]), sha256(bytes), name);
  page.ownRequestsOnly();
});

test('a damaged library shows its report and still offers its whole members', async () => {
  const library = fs.readFileSync(path.join(root, 'examples/sample.lbr'));
  const cut = path.join(scratch, 'cut.lbr');
  fs.writeFileSync(cut, library.subarray(0, library.length - 600));
  // Run where the page's worker runs it, so that the reports name the same files.
  const native = path.join(scratch, 'native-cut');
  fs.mkdirSync(native);
  let said;
  try {
    run(quarn, ['-q', '-n', '-d', 'out', cut], { stdio: 'pipe', cwd: native });
  } catch (failed) {
    said = failed.stderr.toString();
  }
  assert.ok(said, 'quarn reports the damage');
  const page = await openPage();
  await pick(page, [cut]);
  const view = page.locator('.download', { hasText: 'cut.lbr' });
  await view.locator('.listing').waitFor();
  assert.match(await view.locator('.reports').textContent(), /cut\.lbr/);
  const { saved } = await choose(page, 'cut.lbr', 'files');
  assert.strictEqual(await view.locator('.reports').textContent(), said.replaceAll(cut, '/work/cut.lbr'));
  fs.writeFileSync(path.join(scratch, 'cut.zip'), saved['files.zip']);
  run('unzip', ['-q', '-o', 'cut.zip', '-d', 'cut-unzipped']);
  const expected = filesUnder(path.join(native, 'out'));
  const got = filesUnder(path.join(scratch, 'cut-unzipped'));
  assert.deepStrictEqual(Object.keys(got).sort(), Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) assert.strictEqual(sha256(got[name]), sha256(bytes), name);
  page.ownRequestsOnly();
});

test('a 50 MB download completes while the page stays responsive', async () => {
  // Fifty members of 1 MiB that do not compress, in a library inside a zip.
  const folder = path.join(scratch, 'big');
  fs.mkdirSync(folder, { recursive: true });
  const names = [];
  for (let number = 0; number < 50; ++number) {
    const name = path.join(folder, `part${number}.prg`);
    fs.writeFileSync(name, crypto.randomBytes(1 << 20));
    names.push(name);
  }
  run(quarn, ['-q', '-c', 'big.lbr', ...names]);
  run('zip', ['-q', '-0', 'big.zip', 'big.lbr']);
  const page = await openPage();
  // A timer on the page: it ticks only while the page's own thread is free.
  await page.evaluate(() => {
    window.ticks = 0;
    setInterval(() => { window.ticks += 1; }, 50);
  });
  await pick(page, [path.join(scratch, 'big.zip')]);
  const view = page.locator('.download', { hasText: 'big.zip' });
  await view.locator('.listing').waitFor({ timeout: 120000 });
  const before = await page.evaluate(() => window.ticks);
  const started = Date.now();
  const { saved } = await choose(page, 'big.zip', 'files');
  const seconds = (Date.now() - started) / 1000;
  const ticked = (await page.evaluate(() => window.ticks)) - before;
  // Half the ticks a free page would make, at the least.
  assert.ok(ticked >= seconds * 10, `${ticked} ticks in ${seconds} s`);
  fs.writeFileSync(path.join(scratch, 'big-files.zip'), saved['files.zip']);
  run('unzip', ['-q', '-o', 'big-files.zip', '-d', 'big-unzipped']);
  assert.strictEqual(sha256(fs.readFileSync(path.join(scratch, 'big-unzipped/big.lbr.d/part7.prg'))),
    sha256(fs.readFileSync(path.join(folder, 'part7.prg'))));
  page.ownRequestsOnly();
});

test('the page works from a file on disk, asking for nothing', async () => {
  const page = await openPage('file://' + path.join(page_folder, 'index.html'));
  await pick(page, [path.join(root, 'examples/sample.lbr')]);
  const listing = page.locator('.download .listing');
  await listing.waitFor();
  assert.match(await listing.textContent(), /5 files to dissolve/);
  page.ownRequestsOnly();
});
