#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays what it carries, to make a loopback
connection behave like one with a round trip of twice the delay.

usage: relay.py LISTEN_PORT TARGET_PORT DELAY_MS

Every connection to LISTEN_PORT is joined to a new one to TARGET_PORT.
Each block of bytes read from either side is written to the other DELAY_MS
milliseconds after it arrived (at least that: the event loop wakes to the
millisecond), in order; so requests still overlap as they would on a slow
link, and only their latency grows. Prints "ready" once it listens; runs
until it is stopped (SIGTERM or SIGINT).
"""

import asyncio
import signal
import socket
import sys

BLOCK = 1 << 16


def no_delay(writer):
    """Turns off Nagle's algorithm: small requests leave at once."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def carry(reader, writer, delay):
    """Copies reader to writer, each block delay seconds after it was read;
    passes the end of the stream on as a half close."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    delivering = asyncio.create_task(deliver())
    try:
        while data := await reader.read(BLOCK):
            queue.put_nowait((loop.time() + delay, data))
    except ConnectionError:
        pass
    finally:
        queue.put_nowait((0.0, None))
        try:
            await delivering
        except ConnectionError:
            pass


async def serve(listen_port, target_port, delay):
    async def join(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1",
                                                                         target_port)
        except OSError:
            client_writer.close()
            return
        no_delay(client_writer)
        no_delay(server_writer)
        await asyncio.gather(carry(client_reader, server_writer, delay),
                             carry(server_reader, client_writer, delay))
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(join, "127.0.0.1", listen_port)
    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signal_number, stopped.set)
    print("ready", flush=True)
    async with server:
        await stopped.wait()


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: relay.py LISTEN_PORT TARGET_PORT DELAY_MS")
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    delay = float(sys.argv[3]) / 1000
    asyncio.run(serve(listen_port, target_port, delay))


if __name__ == "__main__":
    main()
