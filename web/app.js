// The page: hands the downloads to a worker that runs quarn, shows what it
// says, and offers what it writes to be saved. The worker is made from its
// source (worker-source.js), so that the page works from a file on disk too.
'use strict';

const worker = new Worker(URL.createObjectURL(
  new Blob([self.quarnWorkerSource], { type: 'text/javascript' })));
const waiting = new Map();
let nextRequest = 1;
const status = document.getElementById('status');

worker.onmessage = (event) => {
  const answer = event.data;
  if (answer.progress) {
    status.textContent = answer.progress + '…';
    return;
  }
  status.textContent = '';
  waiting.get(answer.id)(answer);
  waiting.delete(answer.id);
};

function ask(job, files, kind) {
  const id = nextRequest++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    // Copies, so that the page keeps its own to ask again.
    worker.postMessage({ id, job, kind, files: files.map((file) => ({ name: file.name, bytes: file.bytes.slice(0) })) });
  });
}

function offer(list, output) {
  const item = document.createElement('li');
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([output.bytes]));
  link.download = output.name.split('/').pop();
  link.textContent = output.name + ' (' + output.bytes.length.toLocaleString() + ' bytes)';
  item.append(link);
  list.append(item);
}

async function show(file) {
  const view = document.getElementById('download').content.firstElementChild.cloneNode(true);
  view.querySelector('.name').textContent = file.name;
  document.getElementById('downloads').append(view);
  const listed = await ask('list', [file]);
  view.querySelector('.listing').textContent = listed.said;
  view.querySelector('.reports').textContent = listed.reported;
  for (const button of view.querySelectorAll('button')) {
    button.addEventListener('click', async () => {
      const kind = view.querySelector('.disk-kind').value;
      const outputs = view.querySelector('.outputs');
      outputs.textContent = '';
      const buttons = view.querySelectorAll('button');
      for (const each of buttons) each.disabled = true;
      const made = await ask(button.dataset.job, [file], kind);
      for (const each of buttons) each.disabled = false;
      view.querySelector('.reports').textContent = made.reported;
      for (const output of made.outputs) offer(outputs, output);
    });
  }
}

async function take(fileList) {
  for (const picked of fileList) {
    status.textContent = 'reading ' + picked.name + '…';
    await show({ name: picked.name, bytes: new Uint8Array(await picked.arrayBuffer()) });
  }
}

const drop = document.getElementById('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  take(event.dataTransfer.files);
});
document.getElementById('pick').addEventListener('change', (event) => take(event.target.files));
