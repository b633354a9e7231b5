// How soon the page is of use: from the start of its loading to the listing
// of a small download picked at once, in headless chromium (median of 10),
// and the size of what it loads.
//
//   node bench/page_ready.js PAGE_FOLDER DOWNLOAD
const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require(path.join(__dirname, '../web/node_modules/playwright-core'));

const [folder, download] = process.argv.slice(2);
const server = http.createServer((request, response) => {
  const file = path.join(folder, new URL(request.url, 'http://x').pathname);
  if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) return response.writeHead(404).end();
  response.writeHead(200).end(fs.readFileSync(file));
});
server.listen(0, '127.0.0.1', async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'] });
  const times = [];
  for (let round = 0; round < 10; ++round) {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.setInputFiles('#pick', [download]);
    await page.locator('.download .listing').waitFor();
    times.push(await page.evaluate(() => performance.now()));
    await page.close();
  }
  times.sort((a, b) => a - b);
  const bytes = fs.readdirSync(folder).reduce((sum, name) => sum + fs.statSync(path.join(folder, name)).size, 0);
  console.log(`    page: listing shown ${Math.round(times[5])} ms after the page began to load ` +
    `(${Math.round(times[0])} to ${Math.round(times[9])}); the page is ${bytes} bytes  goal <= 1000 ms, ` +
    `<= 1.5 MB: ${times[5] <= 1000 && bytes <= 1.5e6 ? 'met' : 'NOT MET'}`);
  await browser.close();
  server.close();
});
