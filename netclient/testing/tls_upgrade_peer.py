#!/usr/bin/python3
"""An answering end of the record protocol, written apart from our stack, that asks for the TLS upgrade.

Usage: tls_upgrade_peer.py CERT KEY [MODE]
Listens on 127.0.0.1 (a port the system picks, printed as "PORT <n>"), accepts one connection, sends the
answering hello with version 10, waits for the upgrade request (control record 0x14), answers it with 0x14 and
takes the TLS server side of the handshake. Over TLS it sends control record 0x42 with 1234, then reads one
record and prints it as "RECORD <hex>".
MODE "close-after-answer" closes the connection right after the answer instead of starting TLS; MODE
"trailing" sends a further plain record in the same write as the answer.
"""
import socket
import ssl
import struct
import sys


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def read_record(conn):
    lead = read_exact(conn, 1)
    if lead[0] in (0x00, 0xF9):
        length = read_exact(conn, 1)
        return lead + length + read_exact(conn, length[0])
    if lead[0] == 0xFE:
        return lead + read_exact(conn, 4)
    if lead[0] >= 0xF1:
        return lead + read_exact(conn, 1)
    return lead + read_exact(conn, lead[0])


def identity_record(name):
    text = name.encode() + b"\x00"
    body = struct.pack("<H", 0) + bytes(range(1, 17)) + bytes(range(17, 33)) + text
    return bytes([0x00, 1 + len(body), 0x12]) + body


def main():
    cert, key = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "upgrade"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    listener.settimeout(20)
    conn, _ = listener.accept()
    conn.settimeout(20)
    hello = struct.pack("<BBBI", 0x00, 5, 0x46, 1252) + identity_record("python peer")
    hello += struct.pack("<BBBH", 0x00, 3, 0x40, 10)
    conn.sendall(hello)
    while True:
        record = read_record(conn)
        if record[0] == 0x00 and record[2] == 0x14:
            break
    answer = bytes([0x00, 0x01, 0x14])
    if mode == "close-after-answer":
        conn.sendall(answer)
        conn.close()
        print("CLOSED", flush=True)
        return
    if mode == "silent":
        # Answers the request, then never starts TLS: the session's own limit must end the wait.
        conn.sendall(answer)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        print("SILENT-END", flush=True)
        return
    if mode == "trailing":
        conn.sendall(answer + struct.pack("<BBBI", 0x00, 5, 0x42, 99))
    else:
        conn.sendall(answer)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    try:
        secured = context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError, EOFError) as error:
        print("HANDSHAKE-FAILED", type(error).__name__, flush=True)
        return
    secured.sendall(struct.pack("<BBBI", 0x00, 5, 0x42, 1234))
    try:
        record = read_record(secured)
        print("RECORD", record.hex(), flush=True)
    except (ssl.SSLError, OSError, EOFError) as error:
        print("READ-FAILED", type(error).__name__, flush=True)
    secured.close()


if __name__ == "__main__":
    main()
