// Writes a realistic shared-hosting access log to standard output, the same
// bytes for the same seed.
//
//   bench_gen_log [--layout 1und1|hosteurope] [--size BYTES] [--seed N] [--crlf]
//
// About 40 domains; example.com and www.example.com together make about 8 %
// of the records; some referrers hold spaces, some request targets are
// absolute.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Used both as request targets and as referrer paths, each drawn with equal chance; some carry
// query strings.
const char* const Paths[] = {"/", "/index.html", "/images/logo.png", "/css/site.css", "/js/app.js",
                             "/blog/2026/12/a-long-article-title-with-words", "/shop/cart?item=4711&qty=2",
                             "/favicon.ico", "/wp-login.php", "/api/v1/items?page=3", "/robots.txt"};
// GET fills four of the six slots, so about two records in three are GET, and POST and HEAD about
// one in six each.
const char* const Methods[] = {"GET", "GET", "GET", "GET", "POST", "HEAD"};
const char* const Agents[] = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148",
    "Googlebot/2.1 (+http://www.google.com/bot.html)", "curl/8.5.0", "-"};
// Half the slots are 200, so about half of the records succeed.
const int Statuses[] = {200, 200, 200, 200, 304, 301, 404, 500};

} // namespace

int main(int argc, char** argv)
{
    std::string Layout = "1und1";
    std::uint64_t Size = 100u << 20;
    unsigned Seed = 1;
    bool Crlf = false;
    // An unknown option, or a value option given last with nothing after it, prints usage and
    // exits with 2; numbers are not checked, so a non-numeric size gives 0 and no output.
    for (int I = 1; I < argc; ++I) {
        const std::string A = argv[I];
        if (A == "--layout" && I + 1 < argc)
            Layout = argv[++I];
        else if (A == "--size" && I + 1 < argc)
            Size = std::strtoull(argv[++I], nullptr, 10);
        else if (A == "--seed" && I + 1 < argc)
            Seed = static_cast<unsigned>(std::strtoul(argv[++I], nullptr, 10));
        else if (A == "--crlf")
            Crlf = true;
        else {
            std::fprintf(stderr, "usage: bench_gen_log [--layout 1und1|hosteurope] [--size BYTES] [--seed N] [--crlf]\n");
            return 2;
        }
    }
    // Any layout other than "hosteurope" writes the 1und1 layout.
    const bool Hosteurope = Layout == "hosteurope";

    std::vector<std::string> Domains = {"example.com", "www.example.com"};
    for (int D = 0; D < 38; ++D)
        Domains.push_back((D % 2 ? "www.site" : "site") + std::to_string(D) + (D % 3 ? ".example.net" : ".example.org"));

    // The output depends only on the seed and on the order of the draws below, so reordering or
    // adding any Pick call changes every later record.
    std::mt19937_64 Rng(Seed);
    // Returns a value in [0, N).
    auto Pick = [&](std::size_t N) { return static_cast<std::size_t>(Rng() % N); };
    std::string Out;
    Out.reserve(1 << 20);
    std::uint64_t Written = 0;
    char Line[2048];
    while (Written < Size) {
        // 4 % each for the domain and its www. twin, the rest spread evenly.
        const std::size_t R = Pick(100);
        // 2 + Pick(38) reaches indices 2 to 39, the generated names; the reference stays valid
        // because Domains is not changed in the loop.
        const std::string& Domain = R < 4 ? Domains[0] : R < 8 ? Domains[1] : Domains[2 + Pick(38)];
        std::string Target = Paths[Pick(std::size(Paths))];
        // One record in twenty.
        if (Pick(20) == 0)
            Target = "http://" + Domain + Target; // absolute request target
        std::string Referrer = "-";
        // F below 5 (half) takes a referrer from any of the 40 domains, F of 5 (one in ten) takes
        // the search referrer, and the rest keep "-".
        const std::size_t F = Pick(10);
        if (F < 5)
            Referrer = "https://" + Domains[Pick(Domains.size())] + Paths[Pick(std::size(Paths))];
        else if (F == 5)
            Referrer = "https://search.example/?q=cheap hosting logs"; // spaces inside
        // The low 32 bits, printed below as four octets from the high byte down.
        const unsigned Ip = static_cast<unsigned>(Rng());
        // The clock advances one second per 1000 bytes written and wraps after a day: 3,725,000
        // bytes give 3725 s, printed as 01:02:05.
        const int Sec = static_cast<int>(Written / 1000 % 86400);
        int N;
        // Hosteurope places the domain last and quoted; 1und1 places it unquoted between the size
        // and the referrer.
        if (Hosteurope)
            N = std::snprintf(Line, sizeof Line,
                              "%u.%u.%u.%u - - [16/Dec/2026:%02d:%02d:%02d +0100] \"%s %s HTTP/1.1\" %d %u \"%s\" \"%s\" \"%s\"%s",
                              Ip >> 24, (Ip >> 16) & 255, (Ip >> 8) & 255, Ip & 255, Sec / 3600, Sec / 60 % 60, Sec % 60,
                              Methods[Pick(std::size(Methods))], Target.c_str(), Statuses[Pick(std::size(Statuses))],
                              static_cast<unsigned>(Pick(200000)), Referrer.c_str(), Agents[Pick(std::size(Agents))],
                              Domain.c_str(), Crlf ? "\r\n" : "\n");
        else
            N = std::snprintf(Line, sizeof Line,
                              "%u.%u.%u.%u - - [16/Dec/2026:%02d:%02d:%02d +0100] \"%s %s HTTP/1.1\" %d %u %s \"%s\" \"%s\"%s",
                              Ip >> 24, (Ip >> 16) & 255, (Ip >> 8) & 255, Ip & 255, Sec / 3600, Sec / 60 % 60, Sec % 60,
                              Methods[Pick(std::size(Methods))], Target.c_str(), Statuses[Pick(std::size(Statuses))],
                              static_cast<unsigned>(Pick(200000)), Domain.c_str(), Referrer.c_str(),
                              Agents[Pick(std::size(Agents))], Crlf ? "\r\n" : "\n");
        Out.append(Line, static_cast<std::size_t>(N));
        Written += static_cast<std::uint64_t>(N);
        // The loop stops only once Size is reached, so the output is at least Size bytes and
        // exceeds it by less than one record.
        if (Out.size() >= (1u << 20)) {
            std::fwrite(Out.data(), 1, Out.size(), stdout);
            Out.clear();
        }
    }
    // Writes what is left after the last full 1 MiB block, possibly nothing.
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return 0;
}
