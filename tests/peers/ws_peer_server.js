// WebSocket peer for the tests, on node's ws package: serves one connection on 127.0.0.1, then exits.
// The same exchange as ws_peer_server.py: sends messages of SIZES, pings every 20 ms, checks the client's
// bytes, sends a 4-byte big-endian pong count, then closes (--close server) or waits for the client's close.
// Prints "PORT <n>" when listening and "RESULT ..." when done.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
// Debian's node-ws, found through NODE_PATH=/usr/share/nodejs.
const { WebSocketServer } = require('ws');

const SIZES = [0, 1, 125, 126, 65535, 65536, 1 << 20];
const args = { close: 'client' };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

function pattern(start, count, mul, add) {
  const b = Buffer.alloc(count);
  for (let i = 0; i < count; i++) b[i] = ((start + i) * mul + add) & 0xff;
  return b;
}

const server = args.cert
  ? https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) })
  : http.createServer();
const wss = new WebSocketServer({ server, maxPayload: 1 << 30 });

wss.on('connection', (ws) => {
  let pongs = 0;
  let n = 0;
  ws.on('pong', () => { pongs++; });
  const timer = setInterval(() => {
    n++;
    const p = Buffer.alloc(10);
    p.writeUInt32BE(n, 0);
    p.write('tarvex', 4);
    ws.ping(p);
  }, 20);
  const total = SIZES.reduce((a, b) => a + b, 0);
  let sent = 0;
  for (const size of SIZES) {
    ws.send(pattern(sent, size, 31, 7), { binary: true });
    sent += size;
  }
  const chunks = [];
  let receivedBytes = 0;
  let frames = 0;
  let maxFrame = 0;
  let ok = true;
  let finished = false;
  ws.on('message', (data, isBinary) => {
    if (finished) return;
    if (!isBinary) ok = false;
    frames++;
    maxFrame = Math.max(maxFrame, data.length);
    chunks.push(data);
    receivedBytes += data.length;
    if (receivedBytes >= total) {
      finished = true;
      ok = ok && Buffer.concat(chunks).equals(pattern(0, total, 13, 5));
      let waited = 0;
      const waitPongs = setInterval(() => {
        waited++;
        if (pongs < 5 && waited < 100) return;
        clearInterval(waitPongs);
        clearInterval(timer);
        const count = Buffer.alloc(4);
        count.writeUInt32BE(pongs, 0);
        ws.send(count, { binary: true });
        if (args.close === 'server') ws.close();
      }, 20);
    }
  });
  ws.on('close', (code) => {
    clearInterval(timer);
    console.log(`RESULT ok=${ok ? 1 : 0} bytes=${receivedBytes} frames=${frames} maxframe=${maxFrame} pongs=${pongs} code=${code}`);
    process.exit(0);
  });
});

if (args.status) {
  wss.on('headers', () => {});
  server.removeAllListeners('upgrade');
  server.on('upgrade', (req, socket) => {
    socket.end(`HTTP/1.1 ${args.status} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  });
}

server.listen(0, '127.0.0.1', () => {
  console.log(`PORT ${server.address().port}`);
});
