#!/usr/bin/env python3
"""Stands between Orca and speech-dispatcher and keeps the text of every message Orca hands
over, as speech-dispatcher gets it: each message's text, its SSML tags taken out and its
entities read, in a file of its own, numbered in the order they came. orca_voice.sh trusts
these over what speech-dispatcher's generic module hands it: speech-dispatcher 0.12's module
hands an SSML message that ends without a line end with stale bytes of earlier messages after
it.

    speech_proxy.py LISTEN-SOCKET SPEECHD-SOCKET MESSAGES-FOLDER
"""
import html
import os
import re
import socket
import sys
import threading

listen_path, speechd_path, folder = sys.argv[1:4]
os.makedirs(folder, exist_ok=True)
count = 0
lock = threading.Lock()


def keep(lines):
    global count
    # SSIP doubles a dot that starts a line of the message.
    text = "\n".join(line[1:] if line.startswith("..") else line for line in lines)
    text = html.unescape(re.sub(r"<[^>]*>", "", text))
    with lock:
        count += 1
        name = os.path.join(folder, "%06d" % count)
        with open(name + ".new", "w", encoding="utf-8") as out:
            out.write(text)
        os.rename(name + ".new", name)


def client_to_server(client, server):
    pending = b""
    data = None
    try:
        while True:
            chunk = client.recv(65536)
            if not chunk:
                break
            server.sendall(chunk)
            pending += chunk
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                text = line.decode("utf-8", "replace")
                if data is not None:
                    if text == ".":
                        keep(data)
                        data = None
                    else:
                        data.append(text)
                elif text.strip().upper() == "SPEAK":
                    data = []
    except OSError:
        pass
    finally:
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def server_to_client(server, client):
    try:
        while True:
            chunk = server.recv(65536)
            if not chunk:
                break
            client.sendall(chunk)
    except OSError:
        pass
    finally:
        try:
            client.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.connect(speechd_path)
    except OSError:
        client.close()
        return
    threading.Thread(target=server_to_client, args=(server, client), daemon=True).start()
    client_to_server(client, server)


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(listen_path + ".new")
os.rename(listen_path + ".new", listen_path)
listener.listen(16)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
