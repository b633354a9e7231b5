// Makes the page's folder: its own files, and worker-source.js, which holds
// the worker's whole source (quarn.js with its WebAssembly inside, then the
// worker's own code with fflate) as a string the page makes a worker of.
//
//   node build-page.js QUARN_JS OUTPUT_FOLDER
const fs = require('fs');
const path = require('path');
const esbuild = require('esbuild');

const [quarnJs, folder] = process.argv.slice(2);
fs.mkdirSync(folder, { recursive: true });
for (const file of ['index.html', 'app.js', 'style.css'])
  fs.copyFileSync(path.join(__dirname, file), path.join(folder, file));
const glue = esbuild.buildSync({
  entryPoints: [path.join(__dirname, 'src/worker.js')],
  bundle: true, format: 'iife', platform: 'browser', minify: true, write: false,
}).outputFiles[0].text;
const source = fs.readFileSync(quarnJs, 'utf8') + '\n' + glue;
fs.writeFileSync(path.join(folder, 'worker-source.js'),
  'self.quarnWorkerSource = ' + JSON.stringify(source) + ';\n');
