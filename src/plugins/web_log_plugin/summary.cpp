// The access summary of the web-log plugin: counters, top lists, the collection behind the
// dictionary form, the dictionary form itself, and the anomaly and slow-request lines.

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

using namespace web_log;

namespace web_log {

namespace {

bool is_hex_or_dash(char c) noexcept {
  return unicode::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

std::string ascii_lower(std::string_view s) { return unicode::ascii_lowercase(s); }

// The first `n` pairs of the map, most frequent first, equal counts in key order: what a
// stable sort by count of the key-ordered pairs gives, since keys are distinct.
template <typename Key = std::string_view, typename Map>
std::vector<std::pair<Key, std::uint64_t>> ranked(const Map& map, std::size_t n) {
  std::vector<std::pair<Key, std::uint64_t>> out;
  out.reserve(map.size());
  for (const auto& [key, count] : map) out.emplace_back(key, count);
  auto before = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  if (n < out.size()) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), before);
    out.resize(n);
  } else {
    std::sort(out.begin(), out.end(), before);
  }
  return out;
}

template <typename Key = std::string_view, typename Map, typename KeyText>
std::string top_with(const Map& map, std::size_t n, KeyText key_text) {
  const auto r = ranked<Key>(map, n);
  std::string out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i > 0) out += ',';
    out += key_text(r[i].first);
    out += ':';
    out += std::to_string(r[i].second);
  }
  return out;
}

template <typename Set>
std::string token_set_ref_of(const Set& values, const TokenMap& tokens) {
  if (values.empty()) return "-";
  if (values.size() == 1) return token_ref(*values.begin(), tokens);
  return "Mixed(" + std::to_string(values.size()) + ")";
}

// A key of a few pieces that compares, orders and hashes as the text of the pieces joined, without
// joining them: records are grouped by joined fields ("404 GET /x"), and a route may be megabytes.
template <std::size_t N>
struct Joined {
  std::array<std::string_view, N> parts;

  void append_to(std::string& out) const {
    for (std::string_view p : parts) out += p;
  }
  // The first `n` bytes of the joined text, or all of it.
  std::string head(std::size_t n) const {
    std::string out;
    for (std::string_view p : parts) {
      if (out.size() == n) break;
      out += p.substr(0, n - out.size());
    }
    return out;
  }
  // The byte order of the joined texts, as std::string compares them.
  static int compare(const Joined& a, const Joined& b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    std::string_view x = a.parts[0];
    std::string_view y = b.parts[0];
    for (;;) {
      while (x.empty() && ++i < N) x = a.parts[i];
      while (y.empty() && ++j < N) y = b.parts[j];
      if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : x.empty() ? -1 : 1;
      const std::size_t k = std::min(x.size(), y.size());
      if (const int c = std::memcmp(x.data(), y.data(), k); c != 0) return c;
      x.remove_prefix(k);
      y.remove_prefix(k);
    }
  }
  friend bool operator==(const Joined& a, const Joined& b) noexcept { return compare(a, b) == 0; }
  friend bool operator<(const Joined& a, const Joined& b) noexcept { return compare(a, b) < 0; }
  // FNV-1a over the joined bytes: equal joined texts hash alike however they are cut.
  template <typename H>
  friend H AbslHashValue(H h, const Joined& k) {
    std::uint64_t v = 14695981039346656037ull;
    for (std::string_view p : k.parts) {
      for (char c : p) {
        v ^= static_cast<unsigned char>(c);
        v *= 1099511628211ull;
      }
    }
    return H::combine(std::move(h), v);
  }
};

// `trim_to` of the joined text.
template <std::size_t N>
std::string trimmed(const Joined<N>& key, std::size_t n) {
  // The cut looks at the bytes up to `n` only, and a longer text gets "..." whatever its length.
  return trim_to(key.head(n + 4), n);
}

template <typename Map>
std::string top_joined(const Map& map, std::size_t n) {
  return top_with<typename Map::key_type>(map, n, [](const auto& key) { return trimmed(key, 80); });
}

}  // namespace

std::string_view status_bucket(std::string_view status) noexcept {
  if (status.empty()) return "other";
  switch (status.front()) {
    case '2':
      return "2xx";
    case '3':
      return "3xx";
    case '4':
      return "4xx";
    case '5':
      return "5xx";
    default:
      return "other";
  }
}

namespace {

bool is_id_segment(std::string_view seg) noexcept {
  return (seg.size() >= 4 && std::all_of(seg.begin(), seg.end(), unicode::is_ascii_digit)) ||
         (seg.size() >= 16 && std::all_of(seg.begin(), seg.end(), is_hex_or_dash));
}

}  // namespace

std::string normalize_route(std::string_view path) {
  std::string_view p = path_from_url(path);
  p = p.substr(0, p.find('?'));
  std::string out;
  out.reserve(p.size() + 1);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view seg = p.substr(start, end - start);
    if (!seg.empty()) {
      out += '/';
      if (is_id_segment(seg)) {
        out += ":id";
      } else {
        out += seg;
      }
    }
    start = end + 1;
  }
  if (out.empty()) out = "/";
  return out;
}

CowStr route_field(std::string_view path) {
  std::string_view p = path_from_url(path);
  p = p.substr(0, p.find('?'));
  // The route is `p` less its closing slashes when `p` opens with "/" and has no empty segment
  // and no identifier segment inside.
  std::string_view q = p;
  while (!q.empty() && q.back() == '/') q.remove_suffix(1);
  bool plain = p.starts_with('/');
  for (std::size_t start = 1; plain && start <= q.size();) {
    std::size_t end = q.find('/', start);
    if (end == std::string_view::npos) end = q.size();
    const std::string_view seg = q.substr(start, end - start);
    plain = !seg.empty() && !is_id_segment(seg);
    start = end + 1;
  }
  if (plain) return CowStr::borrowed(q.empty() ? p.substr(0, 1) : q);
  return CowStr(normalize_route(path));
}

bool is_sensitive_probe(std::string_view route) {
  static constexpr std::string_view kProbes[] = {".env",   "wp-",        "wp/",  "admin",  "config",
                                                 "backup", "phpmyadmin", ".git", "passwd", "secret"};
  return contains_any_ascii_ci(route, kProbes);
}

std::string trim_to(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(text.substr(0, unicode::floor_char_boundary(text, n)));
  out += "...";
  return out;
}

std::string_view ua_class(std::string_view user_agent) {
  if (user_agent.empty() || user_agent == "-") return "Unknown";
  if (unicode::contains_ascii_ci(user_agent, "kube-probe")) return "Health/Kubernetes";
  if (unicode::contains_ascii_ci(user_agent, "elb-healthchecker")) return "Health/ALB";
  if (unicode::contains_ascii_ci(user_agent, "googlebot")) return "Bot/Google";
  if (unicode::contains_ascii_ci(user_agent, "bingbot")) return "Bot/Bing";
  if (contains_any_ascii_ci(user_agent, {"python-requests", "curl/", "wget/", "go-http-client"}))
    return "Bot/Script";
  if (unicode::contains_ascii_ci(user_agent, "mozilla/")) return "Browser";
  return "Other";
}

void inc(CountMap& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), 0).first;
  ++it->second;
}

std::string top_entries(const CountMap& map, std::size_t n) {
  return top_with(map, n, [](std::string_view key) { return trim_to(key, 80); });
}
std::string top_entries(const Tally& map, std::size_t n) {
  return top_with(map, n, [](std::string_view key) { return trim_to(key, 80); });
}

std::string top_entries_tok(const Tally& map, std::size_t n, const TokenMap& tokens) {
  return top_with(map, n, [&](std::string_view key) { return token_ref(key, tokens); });
}

std::string token_ref(std::string_view value, const TokenMap& tokens) {
  if (auto it = tokens.find(value); it != tokens.end()) return it->second;
  return trim_to(value, 28);
}

std::string token_set_ref(const TextSet& values, const TokenMap& tokens) {
  return token_set_ref_of(values, tokens);
}
std::string token_set_ref(const ViewSet& values, const TokenMap& tokens) {
  return token_set_ref_of(values, tokens);
}
std::string token_set_ref(const SortedViews& values, const TokenMap& tokens) {
  return token_set_ref_of(values, tokens);
}

std::vector<std::pair<std::string, std::uint64_t>> sorted_counts(const CountMap& map) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [key, count] : ranked(map, 10)) out.emplace_back(std::string(key), count);
  return out;
}
std::vector<std::pair<std::string_view, std::uint64_t>> sorted_counts(const Tally& map) {
  return ranked(map, 10);
}

// --- The collection -----------------------------------------------------------------------

namespace {

// A client on this machine or the local network: loopback (any of 127/8, IPv4 mapped too),
// link-local or private.
bool is_local_client(std::string_view a) noexcept {
  if (a.starts_with("::ffff:") && a.find('.') != std::string_view::npos) a.remove_prefix(7);
  return is_internal_ip(a) || a.starts_with("127.") || a.starts_with("169.254.") || a.starts_with("fe80:");
}

// The machine itself: an IPv4 loopback address, also as IPv6 writes it, or "::1".
bool is_loopback_client(std::string_view a) noexcept {
  if (a.starts_with("::ffff:")) a.remove_prefix(7);
  return a.starts_with("127.") || a == "::1";
}

bool is_health_route(std::string_view route, std::string_view ua) {
  return contains_any(route, {"/health", "/ready", "/live"}) || route == "/ping" ||
         contains_any(ua, {"kube-probe", "elb-healthchecker"});
}

// ASCII letters compared without case.
bool is_static_route(std::string_view route) {
  static constexpr std::string_view kExt[] = {".js",  ".css", ".png", ".jpg",  ".jpeg", ".gif",
                                              ".svg", ".ico", ".map", ".woff", ".woff2"};
  for (std::string_view e : kExt) {
    if (ends_with_ascii_ci(route, e)) return true;
  }
  return false;
}

}  // namespace

std::string_view routine_kind(std::string_view route, std::string_view user_agent) {
  const std::string lower_route = ascii_lower(route);
  if (is_health_route(lower_route, ascii_lower(user_agent))) return "health";
  if (is_static_route(lower_route)) return "static";
  if (ua_class(user_agent).starts_with("Bot/")) return "bot";
  return "routine";
}

namespace {

// Counting over many records goes through hash maps keyed by views of the records' own text;
// the ordered maps that the summary lines are written from are built once, from the few
// distinct keys.
using ViewCounts = absl::flat_hash_map<std::string_view, std::uint64_t>;

CountMap ordered(const ViewCounts& counts) {
  CountMap out;
  for (const auto& [key, n] : counts) out.emplace(std::string(key), n);
  return out;
}

// The routine kind of a record from what its route and its user agent say, each worked out
// once per distinct value.
struct KindCache {
  struct RouteFacts {
    bool health = false;
    bool is_static = false;
  };
  struct AgentFacts {
    bool health = false;
    bool bot = false;
  };
  absl::flat_hash_map<std::string_view, RouteFacts> routes;
  absl::flat_hash_map<std::string_view, AgentFacts> agents;

  std::string_view kind(std::string_view route, std::string_view ua) {
    auto r = routes.find(route);
    if (r == routes.end()) {
      // What `routine_kind` reads from the lower-cased route, without lower-casing a copy.
      RouteFacts f;
      f.health = contains_any_ascii_ci(route, {"/health", "/ready", "/live"}) ||
                 (route.size() == 5 && ends_with_ascii_ci(route, "/ping"));
      f.is_static = is_static_route(route);
      r = routes.emplace(route, f).first;
    }
    auto a = agents.find(ua);
    if (a == agents.end()) {
      AgentFacts f;
      f.health = contains_any_ascii_ci(ua, {"kube-probe", "elb-healthchecker"});
      f.bot = ua_class(ua).starts_with("Bot/");
      a = agents.emplace(ua, f).first;
    }
    if (r->second.health || a->second.health) return "health";
    if (r->second.is_static) return "static";
    if (a->second.bot) return "bot";
    return "routine";
  }
};

}  // namespace

AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records) {
  std::vector<CowStr> routes;
  routes.reserve(records.size());
  for (const WebAccessRecord& r : records) routes.push_back(route_field(r.path));
  return collect_access_v3_collection(records, std::move(routes));
}

AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records,
                                                std::vector<CowStr> routes) {
  AccessV3Collection c;
  // A moved vector keeps its elements where they are, and with them the routes' texts.
  c.routes = std::move(routes);
  using Refs = std::vector<const WebAccessRecord*>;
  std::map<Joined<3>, Refs> scan_groups;   // ip "|" agent
  std::map<Joined<5>, Refs> burst_groups;  // status "|" method "|" route
  // Routine buckets by their key (kind, status, method and route joined by "|").
  using BucketKey = Joined<7>;
  absl::flat_hash_map<BucketKey, std::size_t> bucket_index;
  std::vector<std::pair<BucketKey, RoutineBucket>> buckets;
  ViewCounts bucket_counts;
  KindCache kinds;

  for (std::size_t i = 0; i < records.size(); ++i) {
    const WebAccessRecord& r = records[i];
    const std::string_view route = c.routes[i];
    const std::string_view kind = kinds.kind(route, r.user_agent);
    ++c.ip_counts[r.ip];
    ++c.ua_counts[r.user_agent];
    ++bucket_counts[status_bucket(r.status)];
    if (kind == "bot") ++c.bot_count;
    if (kind == "health") ++c.health_count;
    if (kind == "static") ++c.static_count;
    // A loopback or private client is the operator's own tool as often as not: it is never
    // taken for a scanner on the strength of its misses.
    const bool outside = !is_local_client(r.ip);
    if (outside && (r.status == "404" || r.status == "403")) scan_groups[{{r.ip, "|", r.user_agent}}].push_back(&r);
    if (r.status.view().starts_with('5')) burst_groups[{{r.status, "|", r.method, "|", route}}].push_back(&r);
    if (r.status.view().starts_with('4') || r.status.view().starts_with('5')) continue;
    const BucketKey key{{kind, "|", r.status, "|", r.method, "|", route}};
    auto it = bucket_index.find(key);
    if (it == bucket_index.end()) {
      RoutineBucket b;
      b.status = r.status;
      b.method = r.method;
      b.route = route;
      b.kind = kind;
      it = bucket_index.emplace(key, buckets.size()).first;
      buckets.emplace_back(key, std::move(b));
    }
    RoutineBucket& b = buckets[it->second].second;
    ++b.count;
    b.ips.insert(r.ip);
    b.user_agents.insert(r.user_agent);
    if (r.duration_ms) {
      b.duration_sum_ms += *r.duration_ms;
      ++b.duration_samples;
    }
  }
  c.bucket_counts = ordered(bucket_counts);
  auto route_of = [&](const WebAccessRecord* r) -> std::string_view {
    return c.routes[static_cast<std::size_t>(r - records.data())];
  };

  std::vector<ScanCandidate> per_client;
  for (const auto& [group_key, group] : scan_groups) {
    if (group.size() <= 4) continue;
    ScanCandidate cand;
    std::size_t probes = 0;
    for (const WebAccessRecord* r : group) {
      cand.routes.insert(route_of(r));
      if (is_sensitive_probe(route_of(r))) ++probes;
    }
    if (cand.routes.size() > 3 || probes > 1) {
      cand.records = group;
      per_client.push_back(std::move(cand));
    }
  }
  for (const auto& [group_key, group] : burst_groups) {
    if (group.size() >= 3) c.bursts.push_back(group);
  }

  ScanCandidate probing;
  TextSet probe_ips;
  for (const WebAccessRecord& r : records) {
    if ((r.status == "404" || r.status == "403") && !is_local_client(r.ip) && is_sensitive_probe(route_of(&r))) {
      probing.records.push_back(&r);
      probing.routes.insert(route_of(&r));
      probe_ips.emplace(r.ip);
    }
  }
  if (probe_ips.size() >= 2 && probing.records.size() >= 6) {
    c.scans.push_back(std::move(probing));
    c.scanner_ips = std::move(probe_ips);
  } else {
    for (const ScanCandidate& cand : per_client) c.scanner_ips.emplace(cand.records.front()->ip);
    c.scans = std::move(per_client);
  }

  // By count (largest first), kind and route, and then in key order.
  std::vector<std::size_t> order(buckets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const RoutineBucket& a = buckets[x].second;
    const RoutineBucket& b = buckets[y].second;
    if (a.count != b.count) return a.count > b.count;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.route != b.route) return a.route < b.route;
    return buckets[x].first < buckets[y].first;
  });
  c.routines.reserve(buckets.size());
  for (std::size_t i : order) c.routines.push_back(std::move(buckets[i].second));
  return c;
}

// --- The dictionary form --------------------------------------------------------------------

bool should_emit_access_v3(std::size_t record_count, bool has_scan) noexcept {
  return record_count > 23 || has_scan;
}

TokenMap build_ip_tokens(const AccessV3Collection& collection) {
  TokenMap tokens;
  for (const std::string& ip : collection.scanner_ips) {
    if (is_local_client(ip)) continue;
    tokens.emplace(ip, "$IP_ATK");
    break;
  }
  std::size_t n = 1;
  for (const auto& [ip, count] : sorted_counts(collection.ip_counts)) {
    if (tokens.contains(ip)) continue;
    tokens.emplace(ip, "$IP" + std::to_string(n++));
  }
  return tokens;
}

std::string_view ua_token_base(std::string_view user_agent) {
  if (unicode::contains_ascii_ci(user_agent, "kube-probe")) return "$UA_KUBE";
  if (unicode::contains_ascii_ci(user_agent, "elb-healthchecker")) return "$UA_ELB";
  if (unicode::contains_ascii_ci(user_agent, "googlebot")) return "$UA_BOT_GOOGLE";
  if (unicode::contains_ascii_ci(user_agent, "bingbot")) return "$UA_BOT_BING";
  if (unicode::contains_ascii_ci(user_agent, "python-requests")) return "$UA_REQ";
  if (contains_any_ascii_ci(user_agent, {"curl/", "wget/"})) return "$UA_CLI";
  if (unicode::contains_ascii_ci(user_agent, "mozilla/")) return "$UA_BROWSER";
  return "$UA";
}

TokenMap build_ua_tokens(const AccessV3Collection& collection) {
  TokenMap tokens;
  TextSet given;
  std::size_t rank = 0;
  for (const auto& [ua, count] : sorted_counts(collection.ua_counts)) {
    ++rank;
    const std::string_view base = ua_token_base(ua);
    std::string token(base);
    if (given.contains(base)) token += std::to_string(rank);
    given.insert(token);
    tokens.emplace(ua, std::move(token));
  }
  return tokens;
}

bool is_internal_ip(std::string_view a) noexcept {
  if (a == "::1" || a == "127.0.0.1" || a.starts_with("10.") || a.starts_with("192.168.")) return true;
  if (a.size() >= 2 && (a.starts_with("fc") || a.starts_with("fd"))) return true;
  if (a.starts_with("172.")) {
    std::string_view part = a.substr(4);
    part = part.substr(0, part.find('.'));
    unsigned value = 0;
    if (part.empty() || part.size() > 3) return false;
    for (char ch : part) {
      if (!unicode::is_ascii_digit(ch)) return false;
    }
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value >= 16 && value <= 31;
  }
  return false;
}

std::string_view ip_class(std::string_view address) noexcept {
  if (address.empty() || address == "-") return "Unknown";
  if (is_internal_ip(address)) return "Internal";
  if (address.size() >= 10 && address.starts_with("203.0.113.")) return "Documentation/Scanner";
  if (address.size() >= 11 && address.starts_with("198.51.100.")) return "Documentation/Edge";
  return "External";
}

namespace {

void append_dict_line(std::string& out, std::string_view name, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  out += "$W|";
  out += name;
  out += '|';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += entries[i];
  }
  out += '\n';
}

std::string dict_entry(std::string_view token, std::string_view value, std::string_view cls) {
  std::string e(token);
  e += '=';
  e += value;
  e += '(';
  e += cls;
  e += ')';
  return e;
}

std::string_view uvalue(std::uint64_t v, char (&buf)[24]) {
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return {buf, static_cast<std::size_t>(res.ptr - buf)};
}

}  // namespace

void append_access_v3_ir(std::string& out, const std::vector<WebAccessRecord>& records,
                         const AccessV3Collection& collection, const TokenMap& ip_tokens,
                         const TokenMap& ua_tokens) {
  const std::size_t n = records.size();
  if (!should_emit_access_v3(n, !collection.scans.empty())) return;
  char buf[24];

  if (!ip_tokens.empty()) {
    std::vector<std::string> entries;
    std::vector<std::string_view> listed;
    for (const auto& [ip, count] : sorted_counts(collection.ip_counts)) {
      if (auto it = ip_tokens.find(ip); it != ip_tokens.end()) {
        entries.push_back(dict_entry(it->second, ip, ip_class(ip)));
        listed.push_back(it->first);
      }
    }
    // A scanning address outside the most frequent ones still has its token in the SCAN lines:
    // its definition follows the others, so that no token is left without a value.
    for (const auto& [ip, token] : ip_tokens) {
      if (std::find(listed.begin(), listed.end(), ip) == listed.end()) {
        entries.push_back(dict_entry(token, ip, ip_class(ip)));
      }
    }
    append_dict_line(out, "DICT_IP", entries);
  }
  if (!ua_tokens.empty()) {
    std::vector<std::string> entries;
    for (const auto& [ua, count] : sorted_counts(collection.ua_counts)) {
      if (auto it = ua_tokens.find(ua); it != ua_tokens.end()) {
        entries.push_back(dict_entry(it->second, trim_to(ua, 42), ua_class(ua)));
      }
    }
    append_dict_line(out, "DICT_UA", entries);
  }

  if (n > 23) {
    auto count_of = [&](std::string_view key) -> std::uint64_t {
      auto it = collection.bucket_counts.find(key);
      return it == collection.bucket_counts.end() ? 0 : it->second;
    };
    const std::uint64_t c4 = count_of("4xx");
    const std::uint64_t c5 = count_of("5xx");
    const double rate = static_cast<double>(c4 + c5) * 100.0 / static_cast<double>(n);
    char rate_text[64];
    std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
    const bool noisy_source = std::any_of(records.begin(), records.end(), [](const WebAccessRecord& r) {
      return r.source == "Envoy" || r.source == "IIS_W3C" || r.source == "CloudFront";
    });
    out += "$W|DIAG|err_rate=";
    out += rate_text;
    out += "%|4xx=";
    out += uvalue(c4, buf);
    out += "|5xx=";
    out += uvalue(c5, buf);
    if (noisy_source) {
      out += "|noise=health:";
      out += uvalue(collection.health_count, buf);
      out += ",static:";
      out += uvalue(collection.static_count, buf);
      out += ",bot:";
      out += uvalue(collection.bot_count, buf);
    }
    out += '\n';
  }

  std::size_t written = 0;
  for (const RoutineBucket& b : collection.routines) {
    if (written == 8) break;
    if (b.kind == "routine" && b.count < 2) continue;
    ++written;
    out += "$W|ROUTINE|kind=";
    out += b.kind;
    out += '|';
    out += b.status;
    out += ' ';
    out += status_reason(b.status);
    out += '|';
    out += b.method;
    out += ' ';
    out += b.route;
    out += "|count=";
    out += uvalue(b.count, buf);
    out += "|ips=";
    out += token_set_ref(b.ips, ip_tokens);
    out += "|ua=";
    out += token_set_ref(b.user_agents, ua_tokens);
    out += "|avg_ms=";
    if (b.duration_samples == 0) {
      out += '-';
    } else {
      out += uvalue(b.duration_sum_ms / b.duration_samples, buf);
    }
    out += '\n';
  }

  for (std::size_t i = 0; i < collection.scans.size() && i < 5; ++i) {
    const ScanCandidate& s = collection.scans[i];
    SortedViews ips;
    SortedViews uas;
    for (const WebAccessRecord* r : s.records) {
      ips.insert(r->ip);
      uas.insert(r->user_agent);
    }
    out += "!$W|SCAN|source=";
    out += token_set_ref(ips, ip_tokens);
    out += "|ua=";
    out += token_set_ref(uas, ua_tokens);
    out += "|window=";
    out += s.records.front()->time;
    out += "..";
    out += s.records.back()->time;
    out += "|hits=";
    out += uvalue(s.records.size(), buf);
    out += "|targets=";
    out += uvalue(s.routes.size(), buf);
    out += "|sample=";
    std::size_t k = 0;
    for (std::string_view route : s.routes) {
      if (k == 8) break;
      if (k++ > 0) out += ',';
      out += route;
    }
    out += '\n';
  }

  for (std::size_t i = 0; i < collection.bursts.size() && i < 5; ++i) {
    const auto& burst = collection.bursts[i];
    const WebAccessRecord& first = *burst.front();
    SortedViews ips;
    for (const WebAccessRecord* r : burst) ips.insert(r->ip);
    out += "!$W|BURST|";
    out += first.status;
    out += ' ';
    out += status_reason(first.status);
    out += '|';
    out += first.method;
    out += ' ';
    out += collection.routes[static_cast<std::size_t>(&first - records.data())];
    out += "|window=";
    out += first.time;
    out += "..";
    out += burst.back()->time;
    out += "|count=";
    out += uvalue(burst.size(), buf);
    out += "|ips=";
    out += uvalue(ips.size(), buf);
    out += "|sample_ip=";
    out += token_set_ref(ips, ip_tokens);
    out += '\n';
  }
}

std::uint64_t aggregate_record_count(std::string_view summary) noexcept {
  const std::size_t at = summary.find("records=");
  if (at == std::string_view::npos) return 0;
  const std::string_view rest = summary.substr(at + 8);
  std::size_t k = 0;
  while (k < rest.size() && unicode::is_ascii_digit(rest[k])) ++k;
  if (k == 0) return 0;
  std::uint64_t v = 0;
  const auto res = std::from_chars(rest.data(), rest.data() + k, v);
  if (res.ec != std::errc()) return 0;
  return v;
}

}  // namespace web_log

// --- The summary ----------------------------------------------------------------------------

namespace {

struct AccessSummaryStats {
  std::vector<const WebAccessRecord*> slow_records;
  Tally status_buckets;
  Tally method_counts;
  absl::flat_hash_map<Joined<3>, std::uint64_t> route_counts;  // method " " route
  Tally ip_counts;
  Tally ua_counts;
  Tally referer_counts;
  Tally source_counts;
  Tally status_counts;
  std::size_t routes = 0;                                                 // distinct normalised routes
  std::map<Joined<5>, std::vector<const WebAccessRecord*>> error_groups;  // status " " method " " route
  std::uint64_t bytes_total = 0;
};

std::uint64_t count_in(const Tally& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// A status that keeps the log in its per-line form: informational, or a redirect other than 304.
bool declines_summary(std::string_view status) noexcept {
  return status.starts_with('1') || (status.starts_with('3') && status != "304");
}

std::optional<std::uint64_t> plain_u64(std::string_view t) noexcept {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc()) return std::nullopt;
  return v;
}

// `trim_to(compact_spaces(text), n)`, compacting no more of `text` than the cut needs.
std::string compact_head(std::string_view text, std::size_t n) {
  // The cut looks at the bytes up to `n` only, and a longer text gets "..." whatever its length.
  const std::size_t enough = n + 4;
  std::string out;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty() && out.size() < enough;
       w = next_white_space_word(text, pos)) {
    if (!out.empty()) out += ' ';
    out += w.substr(0, enough - std::min(enough, out.size()));
  }
  return trim_to(out, n);
}

}  // namespace

std::optional<std::string> WebLogPlugin::compress_access_records(std::string_view text) const {
  // Records and passthrough lines.
  std::vector<WebAccessRecord> records;
  std::vector<std::string_view> passthrough;
  std::optional<CsvState> w3c;
  std::optional<CsvState> csv;
  bool iis = false;  // the last "#Software:" line names IIS
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (auto fields = w3c_header(t)) {
      w3c = std::move(fields);
      w3c->milliseconds = iis;
      continue;
    }
    if (t.starts_with("#Software:")) iis = contains(t, "Internet Information Services");
    if (t.starts_with('#')) continue;
    // A W3C line is read by position: only where it has as many fields as its field list names
    // is each value where the list says, and a log read otherwise is not summarised.
    if (w3c && !t.empty() && split_w3c_line(t).size() != w3c->headers.size()) return std::nullopt;
    if (auto header = csv_header(t)) {
      csv = std::move(header);
      continue;
    }
    if (is_cloudwatch_table_noise(t)) continue;
    // The records' fields are views of `text` where they can be.
    if (auto r = read_record(line.text, csv ? &*csv : nullptr, w3c ? &*w3c : nullptr)) {
      // Any informational or redirect status (304 aside) rules the summary out whatever else
      // the slice holds; no need to read further.
      if (declines_summary(r->status) || !r->proven_access) return std::nullopt;
      records.push_back(std::move(*r));
      continue;
    }
    if (!t.empty()) passthrough.push_back(line.text);
  }
  if (records.size() < 2) return std::nullopt;
  // Requests that all came from the machine itself are its developer's own (a server tried out
  // locally, a test run against it), read one by one in the order they were made. The summary
  // tells clients, scans and bursts apart in traffic from elsewhere; of these it would keep
  // little but the paths.
  const auto from_here = [](const WebAccessRecord& r) { return is_loopback_client(r.ip); };
  if (std::all_of(records.begin(), records.end(), from_here)) return std::nullopt;
  // A number after the access lines is a duration of unknown unit while no line writes it with
  // a fraction: the summary would report microseconds as seconds.
  bool integer_time = false;
  bool fraction_time = false;
  for (const WebAccessRecord& r : records) {
    integer_time = integer_time || r.tail_time == WebAccessRecord::TailTime::kBareInteger;
    fraction_time = fraction_time || r.tail_time == WebAccessRecord::TailTime::kSeconds;
  }
  if (integer_time && !fraction_time) return std::nullopt;
  // The lines and paths the summary keeps as they are: the restore would read an address or
  // agent token ("$IP2", "$UA_CLI") in them as the summary's own.
  const auto is_error = [](const WebAccessRecord& r) {
    return r.status.view().starts_with('4') || r.status.view().starts_with('5');
  };
  const auto holds_token = [](std::string_view t) { return contains(t, "$IP") || contains(t, "$UA"); };
  for (std::string_view p : passthrough) {
    if (holds_token(p)) return std::nullopt;
  }
  for (const WebAccessRecord& r : records) {
    if (is_error(r) && holds_token(r.path)) return std::nullopt;
  }

  std::vector<CowStr> routes;
  routes.reserve(records.size());
  for (const WebAccessRecord& r : records) routes.push_back(route_field(r.path));

  AccessSummaryStats st;
  {
    absl::flat_hash_map<std::string_view, bool> distinct_routes;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const WebAccessRecord& r = records[i];
      const std::string_view route = routes[i];
      ++st.status_buckets[status_bucket(r.status)];
      ++st.status_counts[r.status];
      ++st.method_counts[r.method];
      ++st.route_counts[{{r.method, " ", route}}];
      ++st.ip_counts[r.ip];
      ++st.ua_counts[r.user_agent];
      if (!r.referer.empty() && r.referer != "-") ++st.referer_counts[r.referer];
      ++st.source_counts[r.source];
      distinct_routes.emplace(route, true);
      if (auto b = plain_u64(r.bytes)) st.bytes_total += *b;
      if (r.status.view().starts_with('4') || r.status.view().starts_with('5')) {
        st.error_groups[{{r.status, " ", r.method, " ", route}}].push_back(&r);
      }
      if (r.duration_ms && *r.duration_ms >= 1000) st.slow_records.push_back(&r);
    }
    st.routes = distinct_routes.size();
  }

  std::string out;
  for (std::string_view p : passthrough) {
    out += p;
    out += '\n';
  }
  const std::size_t n = records.size();

  if (st.error_groups.empty() && st.slow_records.empty() && st.routes == 1) {
    out += "$W|SUMMARY|records=" + std::to_string(n) +
           "|2xx=" + std::to_string(count_in(st.status_buckets, "2xx")) +
           "|3xx=" + std::to_string(count_in(st.status_buckets, "3xx")) +
           "|4xx=0|5xx=0|TOP_URL=" + top_joined(st.route_counts, 3) +
           "|TOP_IP=" + top_entries(st.ip_counts, 5) + "|TOP_UA=" + top_entries(st.ua_counts, 3) + "\n";
    return out;
  }

  // The statistics' keys are views of the routes' texts, which stay where they are.
  const AccessV3Collection collection = collect_access_v3_collection(records, std::move(routes));
  const TokenMap ip_tokens = build_ip_tokens(collection);
  const TokenMap ua_tokens = build_ua_tokens(collection);
  const bool v3 = should_emit_access_v3(n, !collection.scans.empty());

  out += "$W|SUMMARY|records=" + std::to_string(n) + "|window=";
  out += records.front().time;
  out += "..";
  out += records.back().time;
  for (std::string_view b : {"2xx", "3xx", "4xx", "5xx", "other"}) {
    out += '|';
    out += b;
    out += '=';
    out += std::to_string(count_in(st.status_buckets, b));
  }
  out += "|ips=" + std::to_string(st.ip_counts.size()) + "|urls=" + std::to_string(st.routes) +
         "|ua=" + std::to_string(st.ua_counts.size()) + "|bytes=" + std::to_string(st.bytes_total) +
         "|st=" + top_entries(st.status_counts, 8) + "|m=" + top_entries(st.method_counts, 6) +
         "|src=" + top_entries(st.source_counts, 4) + "\n";
  out += "$W|TOP_URL|" + top_joined(st.route_counts, 8) + "\n";
  out += "$W|TOP_IP|";
  out += v3 ? top_entries_tok(st.ip_counts, 8, ip_tokens) : top_entries(st.ip_counts, 8);
  out += "|$W|TOP_UA|";
  out += v3 ? top_entries_tok(st.ua_counts, 6, ua_tokens) : top_entries(st.ua_counts, 6);
  if (!st.referer_counts.empty()) out += "|$W|TOP_REF|" + top_entries(st.referer_counts, 6);
  out += '\n';

  append_access_v3_ir(out, records, collection, ip_tokens, ua_tokens);

  // Anomalies: the largest error groups, skipping those that only concern scanners.
  std::vector<std::pair<const Joined<5>*, const std::vector<const WebAccessRecord*>*>> groups;
  for (const auto& [key, refs] : st.error_groups) groups.emplace_back(&key, &refs);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
  const bool scanner_filter = !collection.scanner_ips.empty() && v3;
  for (std::size_t i = 0; i < groups.size() && i < 8; ++i) {
    const auto& refs = *groups[i].second;
    if (scanner_filter && std::all_of(refs.begin(), refs.end(), [&](const WebAccessRecord* r) {
          return collection.scanner_ips.contains(r->ip);
        })) {
      continue;
    }
    Tally ips;
    for (const WebAccessRecord* r : refs) ++ips[r->ip];
    std::string sample = compact_head(refs.front()->raw, 36);
    std::replace(sample.begin(), sample.end(), '"', '\'');
    out += "!$W|ANOMALY|";
    groups[i].first->append_to(out);
    out += "|hits=" + std::to_string(refs.size()) + "|ips=" + top_entries(ips, 5) + "|r=";
    out += refs.front()->reason;
    out += "|sample=\"" + sample + "\"\n";
  }

  // Slow requests, slowest first.
  std::vector<const WebAccessRecord*> slow = st.slow_records;
  std::stable_sort(slow.begin(), slow.end(), [](const WebAccessRecord* a, const WebAccessRecord* b) {
    return *a->duration_ms > *b->duration_ms;
  });
  for (std::size_t i = 0; i < slow.size() && i < 5; ++i) {
    const WebAccessRecord& r = *slow[i];
    out += "!$W|SLOW|";
    out += r.method;
    out += ' ';
    out += collection.routes[static_cast<std::size_t>(&r - records.data())];
    out += "|status=";
    out += r.status;
    out += "|ms=" + std::to_string(*r.duration_ms) + "|ip=";
    out += r.ip;
    out += "|ua=" + trim_to(r.user_agent, 60) + "\n";
  }

  // The path of every request answered with an error, in log order under its status and
  // method: the counts above say how many, the reader of the log still needs which.
  std::vector<std::pair<Joined<3>, std::vector<std::string_view>>> error_paths;
  for (const WebAccessRecord& r : records) {
    if (!is_error(r)) continue;
    const Joined<3> key{{r.status, " ", r.method}};
    auto it = std::find_if(error_paths.begin(), error_paths.end(), [&](const auto& e) { return e.first == key; });
    if (it == error_paths.end()) it = error_paths.insert(error_paths.end(), {key, {}});
    it->second.push_back(r.path);
  }
  for (const auto& [key, paths] : error_paths) {
    out += "!$W|ERR|";
    key.append_to(out);
    out += '|';
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i > 0) out += ' ';
      out += paths[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace vantrel::plugins
