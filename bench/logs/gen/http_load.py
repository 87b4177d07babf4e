#!/usr/bin/env python3
"""Requests to a web server on 127.0.0.1: pages, assets, an API, missing paths and a few bad methods.

Usage: http_load.py PORT REQUESTS
"""
import http.client
import random
import sys

PATHS = ["/", "/index.html", "/about.html", "/static/app.js", "/static/site.css", "/img/logo.png",
         "/api/items?page=%d", "/api/items/%d", "/search?q=term%d", "/missing/%d.html", "/wp-login.php",
         "/.env", "/favicon.ico"]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
          "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
          "curl/7.88.1", "python-requests/2.31.0", "Googlebot/2.1 (+http://www.google.com/bot.html)"]


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(9)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    for _ in range(n):
        path = rng.choice(PATHS)
        if "%d" in path:
            path = path % rng.randint(1, 300)
        method = "GET" if rng.random() > 0.05 else rng.choice(["POST", "DELETE", "PROPFIND"])
        headers = {"User-Agent": rng.choice(AGENTS)}
        if rng.random() < 0.5:
            headers["Referer"] = "http://127.0.0.1:%d/" % port
        try:
            conn.request(method, path, headers=headers)
            conn.getresponse().read()
        except (http.client.HTTPException, OSError):
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)


main()
