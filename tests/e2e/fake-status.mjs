// A game server's status side on 127.0.0.1 for the servers page's journey: it reads the
// handshake and the status request, keeps each handshake's host and port, and answers with one
// status packet (or, `silent`, never).
import { createServer } from 'node:net';

const varint = (n) => {
  const out = [];
  let v = n >>> 0;
  do {
    let b = v & 0x7f;
    v >>>= 7;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
};

// Reads one VarInt at `at`; null when the buffer ends first.
const readVarint = (buf, at) => {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    if (at + i >= buf.length) return null;
    const b = buf[at + i];
    value |= (b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return { value: value >>> 0, next: at + i + 1 };
  }
  return null;
};

export async function startStatusServer(status, { silent = false } = {}) {
  const handshakes = [];
  const server = createServer((socket) => {
    let buf = Buffer.alloc(0);
    socket.on('error', () => {});
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      // Two packets: the handshake and the status request.
      const first = readVarint(buf, 0);
      if (!first || buf.length < first.next + first.value) return;
      const second = readVarint(buf, first.next + first.value);
      if (!second || buf.length < second.next + second.value) return;
      const body = buf.subarray(first.next, first.next + first.value);
      const proto = readVarint(body, 1);
      const hostLen = readVarint(body, proto.next);
      const host = body.subarray(hostLen.next, hostLen.next + hostLen.value).toString('utf8');
      handshakes.push({ host, port: body.readUInt16BE(hostLen.next + hostLen.value) });
      buf = Buffer.alloc(0);
      if (silent) return;
      const text = Buffer.from(JSON.stringify(status), 'utf8');
      const payload = Buffer.concat([Buffer.from([0]), varint(text.length), text]);
      socket.end(Buffer.concat([varint(payload.length), payload]));
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    address: `127.0.0.1:${server.address().port}`,
    port: server.address().port,
    handshakes,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
