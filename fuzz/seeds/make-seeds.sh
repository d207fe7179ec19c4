#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets (committed; run again only to
# change them). The gzip members are made by the real gzip program.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few records of each layout, as a shared-hosting provider writes them.
oneandone() {
  printf '%s\n' \
    '203.0.113.9 - - [16/Dec/2026:10:00:01 +0100] "GET /index.html HTTP/1.1" 200 5120 www.example.com "-" "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"' \
    '198.51.100.4 - - [16/Dec/2026:10:00:02 +0100] "GET http://example.com/shop/cart?item=4711&qty=2 HTTP/1.1" 304 0 example.com "https://search.example/?q=cheap hosting logs" "curl/8.5.0"' \
    '192.0.2.77 - - [16/Dec/2026:10:00:03 +0100] "POST /wp-login.php HTTP/1.1" 404 312 site3.example.net "https://www.site1.example.org/" "Googlebot/2.1 (+http://www.google.com/bot.html)"' \
    '192.0.2.78 - - [16/Dec/2026:10:00:04 +0100] "HEAD http://www.example.com/robots.txt HTTP/1.1" 200 68 www.example.com "-" "-"'
}
hosteurope() {
  printf '%s\r\n' \
    '203.0.113.9 - - [16/Dec/2026:10:00:01 +0100] "GET /index.html HTTP/1.1" 200 5120 "-" "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X)" "www.example.com"' \
    '198.51.100.4 - - [16/Dec/2026:10:00:02 +0100] "GET http://www.example.com/blog/2026/12/a-long-article-title-with-words HTTP/1.1" 200 8812 "https://search.example/?q=cheap hosting logs" "curl/8.5.0" "example.com"' \
    '192.0.2.77 - - [16/Dec/2026:10:00:03 +0100] "GET /api/v1/items?page=3 HTTP/1.1" 500 17 "https://site2.example.org/" "-" "site2.example.org"'
}
# Logs that name their host: Apache's vhost_combined, nginx with "$host" last.
vhost() {
  printf '%s\n' \
    'www.example.com:443 203.0.113.9 - - [16/Dec/2026:10:00:01 +0100] "GET /index.html HTTP/1.1" 200 5120 "-" "Mozilla/5.0 (X11; Linux x86_64)"' \
    'example.com:80 198.51.100.4 - - [16/Dec/2026:10:00:02 +0100] "GET http://example.com/a?b=\"c\" HTTP/1.1" 304 0 "-" "curl \"8\""' \
    '[2001:db8::1]:80 192.0.2.77 - - [16/Dec/2026:10:00:03 +0100] "GET / HTTP/1.1" 404 312 "-" "-"'
}
nginx() {
  printf '%s\n' \
    '203.0.113.9 - - [16/Dec/2026:10:00:01 +0100] "GET /index.html HTTP/1.1" 200 5120 "-" "Mozilla/5.0 \"x\"" "www.example.com"' \
    '198.51.100.4 - - [16/Dec/2026:10:00:02 +0100] "GET http://www.example.com/ HTTP/1.1" 200 8812 "-" "curl/8.5.0" "example.com:8080"'
}
oneandone > "$work/1und1.log"
vhost > "$work/vhost.log"
{ echo 'vhost_combined'; vhost; } > "$work/format-vhost.log"
{ echo '%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"'; vhost; } > "$work/format-apache.log"
{ echo '$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent" "$host"'; nginx; } > "$work/format-nginx.log"
{ echo '%h %v %{Host}i'; vhost; } > "$work/format-two-hosts.log"
{ echo '%h "%{User-Agent}i" %v'; printf '%s\n' '192.0.2.1 "a \" b \\" example.com' '192.0.2.2 "\" x" example.com:80'; } > "$work/format-escaped.log"
# Items that hold spaces, separators other than a space, the request after a referer.
{ printf '%s\n' '%v\t%h\t"%r"\t%>s'; printf 'example.com\t192.0.2.1\t"GET http://www.example.com/a HTTP/1.1"\t200\n'
  printf '\t192.0.2.2\t"GET / HTTP/1.1"\t404\n-\t192.0.2.3\t"GET /b HTTP/1.1"\t200\n'; } > "$work/format-tabs.log"
{ echo '%h %t %{X-Forwarded-For}i %v "%{Referer}i" "%r" %>s'
  printf '%s\n' '192.0.2.1 [16/Dec/2026:10:00:01 +0100] 203.0.113.1, 10.0.0.2 www.example.com:443 "http://www.example.com/r" "GET http://www.example.com/x HTTP/1.1" 200' \
    '192.0.2.2 [16/Dec/2026:10:00:02 +0100] - :80 "-" "GET / HTTP/1.1" 400'; } > "$work/format-spaces.log"
{ echo '$remote_addr|$time_local|\"$http_user_agent\"|$host|\"$request\"'
  printf '%s\n' '192.0.2.1|16/Dec/2026:10:00:01 +0100|"UA x"|example.com|"GET http://example.com/ HTTP/1.1"'; } > "$work/format-nginx-pipes.log"
# User names (a client's text) that hold a stamp before the real one.
{ echo 'vhost_combined'
  printf '%s\n' 'example.com:80 192.0.2.1 - [01/Jan/1999:00:00:00 [16/Dec/2026:10:00:01 +0100] "GET http://www.example.com/a HTTP/1.1" 200 5 "-" "UA"' \
    'www.example.com:443 192.0.2.2 - x [01/Jan/1999:00:00:00 +0000] y [16/Dec/2026:10:00:02 +0100] "GET http://example.com/b HTTP/1.1" 200 5 "-" "UA"'; } > "$work/format-users.log"
hosteurope > "$work/hosteurope.log"
printf 'a\r\rb\n\rc\r\n\r\nd' > "$work/breaks.log"
printf '' > "$work/empty.log"
touch -d '2026-12-16 10:00:00 UTC' "$work"/*.log

# --- gzip_reader: gzip files as they are
mkdir -p gzip_reader
find gzip_reader -type f ! -name 'found-*' -delete
gzip -c "$work/1und1.log" > gzip_reader/named.gz           # stores the name and time
gzip -c -n -9 "$work/hosteurope.log" > gzip_reader/best.gz
gzip -c -n -1 "$work/breaks.log" > gzip_reader/fast.gz
gzip -c -n "$work/empty.log" > gzip_reader/empty.gz
cat gzip_reader/fast.gz gzip_reader/best.gz > gzip_reader/two-members.gz
head -c 30 gzip_reader/named.gz > gzip_reader/cut.gz

# --- compressed_readers: zstd, xz and bzip2 files as the programs write them,
# with small dictionaries and blocks: memory that a header asks for is
# allocated (and, under AddressSanitizer, marked) on every run
mkdir -p compressed_readers
find compressed_readers -type f ! -name 'found-*' -delete
xzs() { xz -q -c --lzma2=preset=6,dict=4KiB "$@"; }
zstd -q -c "$work/1und1.log" > compressed_readers/one-frame.zst
zstd -q -c --no-check "$work/hosteurope.log" > compressed_readers/no-checksum.zst
pzstd -q -c -p 1 "$work/breaks.log" > compressed_readers/skippable.zst
{ zstd -q -c "$work/breaks.log"; zstd -q -c "$work/empty.log"; xzs "$work/breaks.log"; } > compressed_readers/zstd-then-xz
xzs "$work/1und1.log" > compressed_readers/one-stream.xz
xzs --check=crc32 --block-size=200 "$work/hosteurope.log" > compressed_readers/blocks.xz
{ xzs "$work/breaks.log"; printf '\0\0\0\0'; xzs "$work/empty.log"; } > compressed_readers/padded.xz
bzip2 -q -c -1 "$work/1und1.log" > compressed_readers/one-stream.bz2
{ bzip2 -q -c -1 "$work/breaks.log"; bzip2 -q -c -1 "$work/empty.log"; printf 'garbage'; } > compressed_readers/two-streams.bz2
head -c 60 compressed_readers/one-stream.bz2 > compressed_readers/cut.bz2

# --- split_job: five option bytes, domain, request domain, log
split_seed() { # name options mode offset domain request-domain log-file
  local dl=${#5} rl=${#6}
  {
    printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x$(printf %02x "$4")"
    printf "\\x$(printf %02x "$dl")\\x$(printf %02x "$rl")"
    printf '%s%s' "$5" "$6"
    cat "$7"
  } > "split_job/$1"
}
mkdir -p split_job
find split_job -type f ! -name 'found-*' -delete # seeds the fuzzer found stay
#          name              options mode offset domain           request domain   log
split_seed copy-1und1        0x00    0x00 0      ''               ''               "$work/1und1.log"
split_seed filter-1und1      0x07    0x00 0      example.com      ''               "$work/1und1.log"
split_seed filter-strip      0x0f    0x00 0      www.example.com  www.example.com  "$work/1und1.log"
split_seed filter-hosteurope 0x27    0x00 0      example.com      ''               "$work/hosteurope.log"
split_seed wildcard-he       0x2d    0x10 90     '*.example.org'  example.com      "$work/hosteurope.log"
split_seed breaks-seam       0x00    0x18 3      ''               ''               "$work/breaks.log"
split_seed gzip-in-out       0x17    0x25 0      example.com      ''               "$work/1und1.log"
split_seed two-members       0x03    0x03 200    example.com      ''               "$work/hosteurope.log"
split_seed gzip-file         0x07    0x02 0      example.com      ''               gzip_reader/named.gz
split_seed gzip-file-two     0x00    0x06 0      ''               ''               gzip_reader/two-members.gz
split_seed other-provider    0x4b    0x00 0      x                'http://www.example.com/' "$work/1und1.log"
split_seed filter-vhost      0x6f    0x00 0      www.example.com  example.com      "$work/vhost.log"
split_seed format-preset     0x87    0x00 0      example.com      ''               "$work/format-vhost.log"
split_seed format-apache     0x8d    0x10 40     '*.com'          example.com      "$work/format-apache.log"
split_seed format-nginx      0x8f    0x00 0      example.com      www.example.com  "$work/format-nginx.log"
split_seed format-two-hosts  0x81    0x00 0      x                ''               "$work/format-two-hosts.log"
split_seed format-escaped    0x85    0x00 0      example.com      ''               "$work/format-escaped.log"
split_seed format-tabs       0x8d    0x00 0      example.com      example.com      "$work/format-tabs.log"
split_seed format-spaces     0x8f    0x10 60     example.com      www.example.com  "$work/format-spaces.log"
split_seed format-nginx-pipes 0x8b   0x00 0      '*'              example.com      "$work/format-nginx-pipes.log"
split_seed format-users      0x8d    0x00 0      example.com      example.com      "$work/format-users.log"

# --- wildcard_match: text length, alphabet switch, text, pattern
mkdir -p wildcard_match
find wildcard_match -type f ! -name 'found-*' -delete
wild_seed() { # name mode text pattern
  { printf "\\x$(printf %02x "${#3}")\\x$(printf %02x "$2")"; printf '%s%s' "$3" "$4"; } > "wildcard_match/$1"
}
wild_seed plain    0 www.ex.com   WWW.EX.COM
wild_seed star     0 shop.ex.com  '*.ex.com'
wild_seed question 0 abc          'a?c'
wild_seed run-out  0 A            'A**'
wild_seed two-star 0 AB           'A**'
wild_seed alphabet 1 abcdefgh     '01234567'

# --- merged_input: inputs less two and the gzip one, read size, cut pattern, text
mkdir -p merged_input
find merged_input -type f ! -name 'found-*' -delete
printf '%s\n' \
  '10.0.0.1 - - [16/Dec/2026:10:00:01 +0100] "GET /a HTTP/1.1" 200 1 example.com "-" "-"' \
  '10.0.0.1 - - [16/Dec/2026:10:00:03 +0100] "GET /b HTTP/1.1" 200 1 example.com "-" "-"' \
  'no stamp here' \
  '10.0.0.1 - - [16/Dec/2026:10:00:02 +0100] "GET /c HTTP/1.1" 200 1 example.com "-" "-"' \
  '10.0.0.2 - - [16/Dec/2026:04:00:02 -0500] "GET /d HTTP/1.1" 200 1 example.com "-" "-"' \
  '10.0.0.2 - - [16/Dec/2026:04:00:03 -0500] "GET /e HTTP/1.1" 200 1 example.com "-" "-"' \
  '10.0.0.3 - - [31/Dec/2026:10:00:00 +0000] [16/Dec/2026:09:00:00 +0000] "GET /f"' \
  '10.0.0.3 - - [29/Feb/2026:10:00:00 +0000] "GET /g"' > "$work/servers.log"
merge_seed() { # name options read cut log
  { printf "\\x$2\\x$3\\x$4"; cat "$5"; } > "merged_input/$1"
}
#          name           options read cut log
merge_seed servers        21      ff   5a  "$work/servers.log"
merge_seed servers-gzip   0b      00   a5  "$work/servers.log"
merge_seed breaks         43      01   ff  "$work/breaks.log"
merge_seed one-byte-reads 00      00   11  "$work/1und1.log"
