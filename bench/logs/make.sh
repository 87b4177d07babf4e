#!/usr/bin/env bash
# Makes the real-log savings set: each file is written by a real program or logging library in
# its default format, servers listening on 127.0.0.1 only and stopped afterwards. Needs the
# Debian packages named in manifest.toml (none of them is needed to build or test vantrel).
# Usage: bench/logs/make.sh   (rewrites bench/logs/*.log; the manifest is kept by hand)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
GEN=$HERE/gen
W=$(mktemp -d /tmp/vantrel-logs.XXXXXX)
trap 'rm -rf "$W"' EXIT
J=/usr/share/java

# Python logging
for f in basic asctime verbose django; do python3 "$GEN/pylog.py" $f 1200 > "$HERE/python_logging_$f.log" 2>&1; done

# Java: java.util.logging, logback, slf4j-simple, log4j2
javac -d "$W/j" -cp $J/slf4j-api.jar:$J/log4j-api.jar "$GEN"/*.java
java -cp "$W/j" Jul 1200 > "$HERE/java_util_logging.log" 2>&1
java -cp "$W/j:$J/slf4j-api.jar:$J/logback-classic.jar:$J/logback-core.jar" Slf4jApp 1200 > "$HERE/java_logback.log" 2>&1
java -cp "$W/j:$J/slf4j-api.jar:$J/slf4j-simple.jar" Slf4jApp 1200 > "$HERE/java_slf4j_simple.log" 2>&1
java -Dorg.apache.logging.log4j.level=DEBUG -cp "$W/j:$J/log4j-api.jar:$J/log4j-core.jar" Log4jApp 1200 \
  > "$HERE/java_log4j2.log" 2>&1

# Go: the standard log package, zap (production and development), logrus, zerolog, glog
(cd "$GEN/golog" && GO111MODULE=off GOPATH=$W/gopath:/usr/share/gocode GOCACHE=$W/gocache go build -o "$W/golog" .)
for f in std zap-prod zap-dev logrus zerolog glog; do "$W/golog" $f 1200 > "$HERE/go_${f//-/_}.log" 2>&1; done

# Rust: env_logger and tracing-subscriber from Debian's packaged crates, offline
(cd "$GEN/rustlog" && CARGO_TARGET_DIR=$W/rust cargo build --release -q)
"$W/rust/release/rustlog" env_logger 1200 > "$HERE/rust_env_logger.log" 2>&1
"$W/rust/release/rustlog" tracing 1200 > "$HERE/rust_tracing.log" 2>&1

# Servers under load
mkdir -p "$W/www/static" "$W/www/img" "$W/tmp"
for f in index.html about.html static/app.js static/site.css img/logo.png favicon.ico; do
  head -c 2000 /dev/zero | tr '\0' 'x' > "$W/www/$f"
done
cat > "$W/nginx.conf" <<CONF
daemon off;
pid $W/nginx.pid;
error_log $W/nginx_error.log info;
events { worker_connections 64; }
http {
  access_log $W/nginx_access.log combined;
  client_body_temp_path $W/tmp; proxy_temp_path $W/tmp; fastcgi_temp_path $W/tmp;
  uwsgi_temp_path $W/tmp; scgi_temp_path $W/tmp;
  server {
    listen 127.0.0.1:27181;
    root $W/www;
    location /api/ { proxy_pass http://127.0.0.1:27189; }
  }
}
CONF
nginx -c "$W/nginx.conf" -p "$W" & NGINX=$!
sleep 1; python3 "$GEN/http_load.py" 27181 900; kill $NGINX; wait $NGINX || true
cp "$W/nginx_access.log" "$HERE/nginx_access.log"; cp "$W/nginx_error.log" "$HERE/nginx_error.log"

cat > "$W/lighttpd.conf" <<CONF
server.document-root = "$W/www"
server.bind = "127.0.0.1"
server.port = 27186
server.errorlog = "$W/lighttpd_error.log"
server.modules = ("mod_accesslog")
accesslog.filename = "$W/lighttpd_access.log"
debug.log-file-not-found = "enable"
CONF
lighttpd -D -f "$W/lighttpd.conf" & LIGHTTPD=$!
sleep 1; python3 "$GEN/http_load.py" 27186 1000; kill $LIGHTTPD; wait $LIGHTTPD || true
cp "$W/lighttpd_access.log" "$HERE/lighttpd_access.log"; cp "$W/lighttpd_error.log" "$HERE/lighttpd_error.log"

mkdir -p "$W/redis"
redis-server --port 27182 --bind 127.0.0.1 --loglevel verbose --logfile "$W/redis.log" --dir "$W/redis" --save "" &
sleep 1
redis-benchmark -p 27182 -c 2 -n 120 -k 0 -t set,get,incr -q > /dev/null 2>&1
redis-cli -p 27182 bgsave > /dev/null; sleep 1
redis-benchmark -p 27182 -c 2 -n 80 -k 0 -t lpush,lpop -q > /dev/null 2>&1
redis-cli -p 27182 shutdown nosave > /dev/null || true; sleep 1
cp "$W/redis.log" "$HERE/redis_verbose.log"

memcached -vv -l 127.0.0.1 -p 27183 -U 0 -u root > "$W/memcached.log" 2>&1 & MEMCACHED=$!
sleep 1; python3 "$GEN/memcache_load.py" 27183 1100; sleep 0.5; kill $MEMCACHED; wait $MEMCACHED || true
cp "$W/memcached.log" "$HERE/memcached_vv.log"

mkdir -p "$W/pg"; chown postgres "$W/pg"; chmod 755 "$W"
su postgres -c "initdb -D $W/pg/data -A trust -U postgres" > /dev/null
su postgres -c "postgres -D $W/pg/data -p 27184 -k $W/pg -c listen_addresses=127.0.0.1 -c log_connections=on \
  -c log_disconnections=on -c log_min_duration_statement=0 -c log_checkpoints=on" > "$W/postgres.log" 2>&1 &
sleep 2
pgbench -h 127.0.0.1 -p 27184 -U postgres -i -s 1 postgres > /dev/null 2>&1
pgbench -h 127.0.0.1 -p 27184 -U postgres -c 2 -t 60 -C postgres > /dev/null 2>&1
psql -h 127.0.0.1 -p 27184 -U postgres -c "select * from no_such_table" postgres > /dev/null 2>&1 || true
psql -h 127.0.0.1 -p 27184 -U postgres -c "checkpoint" postgres > /dev/null 2>&1
kill "$(head -1 "$W/pg/data/postmaster.pid")"; sleep 2
cp "$W/postgres.log" "$HERE/postgres.log"

mkdir -p "$W/my"; chown mysql "$W/my"
mariadb-install-db --user=mysql --datadir="$W/my/data" --auth-root-authentication-method=normal > /dev/null 2>&1
mariadbd --no-defaults --user=mysql --datadir="$W/my/data" --port=27185 --bind-address=127.0.0.1 \
  --socket="$W/my/sock" --pid-file="$W/my/pid" --general-log=1 --general-log-file="$W/my/general.log" \
  --log-error="$W/my/error.log" > /dev/null 2>&1 &
sleep 3
mariadb-slap --socket="$W/my/sock" -uroot --concurrency=2 --iterations=4 --number-of-queries=200 \
  --auto-generate-sql --auto-generate-sql-load-type=mixed > /dev/null 2>&1
mariadb --socket="$W/my/sock" -uroot -e "select * from nope.t" > /dev/null 2>&1 || true
kill "$(cat "$W/my/pid")"; sleep 3
cp "$W/my/general.log" "$HERE/mariadb_general.log"

cat > "$W/rsyslog.conf" <<CONF
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$W/log.sock")
*.* action(type="omfile" file="$W/syslog.log" template="RSYSLOG_TraditionalFileFormat")
CONF
rsyslogd -n -f "$W/rsyslog.conf" -i "$W/rsyslogd.pid" & RSYSLOGD=$!
sleep 1; python3 "$GEN/syslog_load.py" "$W/log.sock" 1200; sleep 1; kill $RSYSLOGD; wait $RSYSLOGD || true
cp "$W/syslog.log" "$HERE/rsyslog_traditional.log"
wc -l "$HERE"/*.log
