// The page's worker: runs quarn's own main over a file system in memory, a
// fresh one for each request, and hands back what it said and wrote. It
// sends nothing anywhere: its only way out is postMessage to the page.
const { zipSync } = require('fflate');

// createQuarn is quarn.js's (built with emscripten), placed ahead of this.
async function runQuarn(files, argumentsFor) {
  let said = '';
  let reported = '';
  const quarn = await createQuarn({
    print: (text) => { said += text + '\n'; },
    printErr: (text) => { reported += text + '\n'; },
  });
  quarn.FS.mkdir('/work');
  quarn.FS.chdir('/work');
  for (const file of files) quarn.FS.writeFile('/work/' + file.name, new Uint8Array(file.bytes));
  const status = quarn.callMain(argumentsFor(files.map((file) => file.name)));
  return { quarn, status, said, reported };
}

// Every file under `folder` in the file system, by its path below it.
function filesUnder(fs, folder, below = '') {
  const found = [];
  for (const name of fs.readdir(folder)) {
    if (name === '.' || name === '..') continue;
    const path = folder + '/' + name;
    if (fs.isDir(fs.stat(path).mode)) found.push(...filesUnder(fs, path, below + name + '/'));
    else found.push({ name: below + name, bytes: fs.readFile(path) });
  }
  return found;
}

const jobs = {
  // The -lv listing of each download, C64 names as the C64 shows them.
  list: () => ['-lv', '-x', '--charset=lower'],
  disk: (kind) => ['-q', '-x', '--split', '-D', 'out/', '--disk=' + kind],
  files: () => ['-q', '-x', '-n', '-d', 'out'],
  pc64: () => ['-q', '-x', '-p', '-d', 'out'],
  json: () => ['-x', '-t', '--json'],
};

self.onmessage = async (event) => {
  const { id, job, files, kind } = event.data;
  const progress = (stage) => self.postMessage({ id, progress: stage });
  progress('reading ' + files.length + (files.length === 1 ? ' download' : ' downloads'));
  const run = await runQuarn(files, (names) => [...jobs[job](kind), ...names]);
  const answer = { id, status: run.status, said: run.said, reported: run.reported, outputs: [] };
  if (job === 'json') {
    answer.outputs.push({ name: 'manifest.json', bytes: new TextEncoder().encode(run.said) });
  } else if (job !== 'list' && run.quarn.FS.analyzePath('/work/out').exists) {
    const written = filesUnder(run.quarn.FS, '/work/out');
    if (job === 'disk' && written.length > 0) {
      answer.outputs = written;
    } else if (written.length > 0) {
      progress('packing ' + written.length + ' files into a zip');
      const tree = {};
      for (const file of written) tree[file.name] = file.bytes;
      answer.outputs.push({ name: (job === 'pc64' ? 'pc64' : 'files') + '.zip', bytes: zipSync(tree) });
    }
  }
  self.postMessage(answer, answer.outputs.map((output) => output.bytes.buffer));
};
