#!/usr/bin/python3
"""WebSocket peer for the tests, on python3-websockets: serves one connection on 127.0.0.1, then exits.

It sends binary messages of the sizes in SIZES (a byte pattern counted across messages), pings every
20 ms, reads the same number of bytes from the client and checks them, waits for pongs, sends a 4-byte
big-endian pong count, and then closes (--close server) or waits for the client's close (--close client).
Prints "PORT <n>" when listening and "RESULT ..." when done.
"""
import argparse
import asyncio
import http
import ssl
import struct
import sys

import websockets

SIZES = [0, 1, 125, 126, 65535, 65536, 1 << 20]


def pattern(start, count, mul, add):
    return bytes(((start + i) * mul + add) & 0xFF for i in range(count))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--close", choices=["server", "client"], default="client")
    parser.add_argument("--status", type=int, default=0, help="refuse the upgrade with this status")
    parser.add_argument("--mode", choices=["exchange", "echo"], default="exchange",
                        help="echo: send every message back and report the request when the peer closes")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    done = asyncio.get_running_loop().create_future()
    result = {}

    async def refuse(path, headers):
        if args.status:
            return http.HTTPStatus(args.status), [("Content-Length", "0")], b""
        return None

    async def echo(ws, path):
        try:
            async for message in ws:
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        await ws.wait_closed()
        result.update(path=ws.path, host=ws.request_headers.get("Host", ""), code=ws.close_code)
        if not done.done():
            done.set_result(None)

    async def handler(ws, path=None):
        if args.mode == "echo":
            return await echo(ws, path)
        pongs = 0

        def on_pong(_):
            nonlocal pongs
            pongs += 1

        async def pinger():
            n = 0
            while True:
                await asyncio.sleep(0.02)
                n += 1
                waiter = await ws.ping(struct.pack(">I", n) + b"tarvex")
                waiter.add_done_callback(lambda f: on_pong(f) if not f.cancelled() and f.exception() is None else None)

        ping_task = asyncio.create_task(pinger())
        total = sum(SIZES)
        sent = 0
        for size in SIZES:
            await ws.send(pattern(sent, size, 31, 7))
            sent += size
        received = bytearray()
        frames = 0
        max_frame = 0
        ok = True
        while len(received) < total:
            message = await ws.recv()
            if not isinstance(message, bytes):
                ok = False
                break
            frames += 1
            max_frame = max(max_frame, len(message))
            received += message
        ok = ok and bytes(received) == pattern(0, total, 13, 5)
        for _ in range(100):
            if pongs >= 5:
                break
            await asyncio.sleep(0.02)
        ping_task.cancel()
        await ws.send(struct.pack(">I", pongs))
        if args.close == "server":
            await ws.close()
        else:
            try:
                await ws.recv()
            except websockets.ConnectionClosed:
                pass
        await ws.wait_closed()
        result.update(ok=int(ok), bytes=len(received), frames=frames, maxframe=max_frame, pongs=pongs,
                      code=ws.close_code)
        if not done.done():
            done.set_result(None)

    async with websockets.serve(handler, args.host, 0, ssl=context, ping_interval=None,
                                max_size=None, process_request=refuse) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        if args.status:
            await asyncio.sleep(30)
            return
        await done
    print("RESULT " + " ".join(f"{k}={v}" for k, v in result.items()), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
