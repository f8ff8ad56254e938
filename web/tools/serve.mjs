// Serves a folder on 127.0.0.1 for the web pages: node serve.mjs FOLDER [PORT]. Sends the
// cross-origin isolation headers, so that pages may use shared memory, and the content types the
// browser checks (scripts, WebAssembly). Only files inside the folder are served.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
  '.xm': 'application/octet-stream', '.mod': 'application/octet-stream', '.s3m': 'application/octet-stream',
  '.it': 'application/octet-stream',
};

// mounts: more folders, by the path prefix they answer ('/songs/': a folder), for the tests.
export function serve(folder, port, mounts = {}, host = '127.0.0.1') {
  const server = createServer(async (request, response) => {
    let path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    if (path.endsWith('/')) path += 'index.html';
    let root = resolve(folder);
    for (const [prefix, mounted] of Object.entries(mounts)) {
      if (path.startsWith(prefix)) {
        root = resolve(mounted);
        path = path.slice(prefix.length - 1);
        break;
      }
    }
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': types[extname(file)] ?? 'application/octet-stream',
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
        'Cache-Control': 'no-cache',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end('not found');
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => done(server));
  });
}

if (process.argv[1] && import.meta.url === new URL(`file://${resolve(process.argv[1])}`).href) {
  const [folder, port = '8000'] = process.argv.slice(2);
  const server = await serve(folder, Number(port));
  const { port: bound } = server.address();
  console.log(`serving ${folder} on http://127.0.0.1:${bound}/ (the player: /player/); Ctrl+C ends`);
}
