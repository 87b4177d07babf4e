#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/file.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/pair_filter.hpp"
#include "core/utils/text.hpp"
#include "core/utils/worker_pool.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

Regex must_compile(std::string_view pattern, std::string_view message) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) throw std::runtime_error(std::string(message));
  return std::move(compiled).value();
}

// The built-in detectors, numbered as the redaction table below refers to them.
enum Detector : std::size_t {
  kAwsAccessKeyId,   // 1
  kAwsSecretKey,     // 2
  kGithubToken,      // 3
  kBearerToken,      // 4
  kJsonWebToken,     // 5
  kPrivateKeyBlock,  // 6
  kUrlCredential,    // 7
  kLlmApiKey,        // 8
  kGenericSecret,    // 9
  kSecretFlag,       // 10
  kGitlabToken,      // 11
  kUserFlag,         // 12
  kServiceToken,     // 13
  kAzureKey,         // 14
  kNetrcPassword,    // 15
  kCommandPassword,  // 16
  kJdbcThin,         // 17
  kAwsPrompt,        // 18
  kDockerAuth,       // 19
  kKubeKeyData,      // 20
  kKubeSecretData,   // 21
  kNamedValue,       // 22
  kXmlElement,       // 23
  kYamlNamedValue,   // 24
  kSqlPassword,      // 25
  kKeyText,          // 26
  kRedisDirective,   // 27
};

const std::array<Regex, kSecretDetectorCount>& builtin_detectors_impl() {
  static const std::array<Regex, kSecretDetectorCount> detectors = {
      // Long-term (AKIA) and temporary (ASIA) access-key ids.
      must_compile(R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "invalid AWS access-key regex"),
      must_compile(R"((?im)\b((?:aws_)?secret(?:_access)?_key[^\S\n]*[=:][^\S\n]*)([A-Za-z0-9/+=]{24,}))",
                   "invalid AWS secret-assignment regex"),
      // Personal access, OAuth, user-to-server, server-to-server and refresh tokens, and the
      // fine-grained personal access tokens.
      must_compile(R"(\b(?:gh[pousr]_[A-Za-z0-9_]{20,}|github_pat_[A-Za-z0-9_]{22,})\b)",
                   "invalid GitHub-token regex"),
      // The scheme is kept: "Bearer", "Basic" (base64 of user:password) or "token" (GitHub's API).
      must_compile(R"(((?:[Aa]uthorization|AUTHORIZATION)[ \t]*:[ \t]*(?i:(bearer|basic|token))[ \t]+)([A-Za-z0-9._~+/=-]{8,}))",
                   "invalid authorization-header regex"),
      // "eyJ" is how the base64url form of a JSON header opening with `{"` begins.
      must_compile(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\b)", "invalid JWT regex"),
      // PEM blocks ("-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----", ...) and
      // OpenPGP armour ("-----BEGIN PGP PRIVATE KEY BLOCK-----"). Between the markers stands what
      // a key holds: base64, its headers ("DEK-Info: AES-128-CBC,2F6A"), line ends, written or
      // escaped as in a JSON string. Code that names both markers ('if l.startswith("-----BEGIN
      // RSA PRIVATE KEY-----"): ... raise ...') holds quotes and brackets between them: no key.
      must_compile(
          R"(-----BEGIN (?:[A-Z0-9 ]+ )?PRIVATE KEY(?: BLOCK)?-----[A-Za-z0-9+/=\s:,.@<>\\-]*?-----END (?:[A-Z0-9 ]+ )?PRIVATE KEY(?: BLOCK)?-----)",
          "invalid private-key regex"),
      // The user information of any scheme's URL, when it holds a password: scheme, user name,
      // password. A password may hold "@" and ":", so it runs to the authority's last "@".
      must_compile(R"((?i)\b([a-z][a-z0-9+.-]*://)([^\s:/?#@"'<>\[\]]*):([^\s/?#"'<>]*)@)",
                   "invalid URL-credential regex"),
      must_compile(
          R"re((?im)((?:["']?)(?:openai|deepseek|anthropic|gemini|google|azure[_-]?openai|groq|mistral|cohere|huggingface|openrouter|xai|replicate)[_-]?(?:api[_-]?key|token)(?:["']?)[^\S\n]*[:=][^\S\n]*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))re",
          "invalid LLM API-key assignment regex"),
      // Key, separator and value, all on one line (a key that ends its line has no value there);
      // a quoted value runs to its closing quote (a double quote escaped by a backslash, as JSON
      // and most languages write one, closes nothing).
      must_compile(
          R"re((?im)((?:["']?)(?:[A-Za-z_][A-Za-z0-9_.-]*)?(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key|(?-i:_pwd|_PWD))[A-Za-z0-9_.-]*(?:["']?)[^\S\n]*[:=][^\S\n]*)("[A-Za-z0-9_-](?:[^"\\\n]|\\.)*"|'[A-Za-z0-9_-][^'\n]*'|["']?[A-Za-z0-9_-][^\s,"'}\]]*))re",
          "invalid generic secret-assignment regex"),
      // "--password x", "--api-key=x", and the same with words before the secret word
      // ("--http-password", "--ftp-password"); redis-server's "--requirepass x". An argument list
      // gives the value as the next quoted item ("--requirepass", "x"]).
      must_compile(
          R"re((?i)(--(?:[A-Za-z0-9]+[_-])*(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key|requirepass)(?:=|\s+|["'][ \t]*,[ \t]*["']))([A-Za-z0-9_-][^\s]+))re",
          "invalid secret-flag regex"),
      must_compile(R"(\bglpat-[A-Za-z0-9_-]{20,})", "invalid GitLab-token regex"),
      // "user:password" after the user option of curl and its kind ("-u", "--user",
      // "--proxy-user"), bare or quoted.
      must_compile(R"((?m)(^|[\s'"=;|&(])(-u\s*|--(?:proxy-)?user(?:\s+|=))('[^'\n]*'|"[^"\n]*"|[^\s'"]+))",
                   "invalid user-option regex"),
      // Tokens whose published form proves them: a fixed prefix, then a body of a set length and
      // alphabet (the rewrite checks the byte after a body of fixed length and that the body
      // looks drawn at random). Slack bot/user/app tokens and incoming-webhook paths, Stripe
      // secret and restricted keys, Google API keys, npm and PyPI tokens, language-model
      // service keys, SendGrid keys, Twilio account and key ids, HashiCorp Vault tokens.
      must_compile(
          R"(\b(?:xox[abposre]-[0-9A-Za-z-]{10,}|hooks\.slack\.com/services/T[0-9A-Z]{6,}/B[0-9A-Z]{6,}/[0-9A-Za-z]{16,}|[sr]k_(?:live|test)_[0-9A-Za-z]{16,}|AIza[0-9A-Za-z_-]{35}|npm_[0-9A-Za-z]{36}|pypi-(?:AgEIcHlwaS5vcmc|AgENdGVzdC5weXBpLm9yZw)[0-9A-Za-z_-]{40,}|sk-(?:ant-|proj-|svcacct-|admin-)?[0-9A-Za-z_-]{20,}|SG\.[0-9A-Za-z_-]{22}\.[0-9A-Za-z_-]{43}|(?:SK|AC)[0-9a-f]{32}|hv[sbr]\.[0-9A-Za-z_-]{24,}))",
          "invalid service-token regex"),
      // Azure storage and Service Bus connection strings, and the signature of a shared access
      // signature URL.
      must_compile(R"(((?:\b(?i:AccountKey|SharedAccessKey)|[?&]sig)=)([A-Za-z0-9%+/]{20,}(?:=|%3[Dd])*))",
                   "invalid Azure-key regex"),
      // A .netrc entry: "machine h login u password p" on one line, or "password p" on its own.
      must_compile(R"((?m)(^[ \t]*(?:(?:machine|default)\b[^\n]*?[ \t])?password[ \t]+)([^\s]+))",
                   "invalid netrc regex"),
      // The password glued to "-p" of the MySQL clients ("-pSECRET", "-p'SECRET'"), the one
      // sshpass is given, and the one redis-cli takes after "-a" or "--pass".
      must_compile(
          R"((?m)\b((?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlpump|mariadb|mariadb-dump|mariadb-admin)\b[^\n;|&]*?[ \t]-p|sshpass[ \t]+(?:-[A-Za-oq-z][ \t]+)*-p[ \t]*|redis-cli\b[^\n;|&]*?[ \t](?:-a|--pass)[ \t]+)('[^'\n]*'|"[^"\n]*"|[^\s'"]+))",
          "invalid command-password regex"),
      // Oracle's thin driver takes "user/password@host".
      must_compile(R"((?i)(jdbc:oracle:thin:)([^/\s:@"']+)/([^@\s"']+)@)", "invalid JDBC regex"),
      // aws configure's prompt for the secret, answered on the same line.
      must_compile(R"((?i)(aws secret access key[ \t]*\[[^\]\n]*\][ \t]*:[ \t]*)([A-Za-z0-9/+=]{16,}))",
                   "invalid AWS prompt regex"),
      // A registry login of docker's config.json: base64 of "user:password".
      must_compile(R"re(("auth"[ \t]*:[ \t]*")([A-Za-z0-9+/]{4,}={0,2})")re", "invalid docker-auth regex"),
      // A kubeconfig's client key, base64 of a key block.
      must_compile(R"((client-key-data["']?[ \t]*:[ \t]*["']?)([A-Za-z0-9+/]{16,}={0,2}))",
                   "invalid client-key regex"),
      // A Secret manifest, or an item of a list of them; the step redacts the values of its
      // "data" and "stringData" blocks.
      must_compile(R"((?m)^[ \t]*(?:- )?kind: Secret[ \t\r]*$)", "invalid secret-manifest regex"),
      // A name and value pair ("headers": [{"name": "Authorization", "value": "..."}], an
      // environment list); the rewrite takes it when the name names a secret. An escaped quote
      // does not end the value.
      // CloudFormation's parameters and AWS's tags and parameters name them in capitals.
      must_compile(
          R"re(("(?i:name|key|parameterkey)"\s*:\s*"([^"\n]{1,128})"\s*,\s*"(?i:value|parametervalue)"\s*:\s*")((?:[^"\\\n]|\\.)*)")re",
          "invalid named-value regex"),
      // An element whose name holds a secret word: "<password>...</password>".
      must_compile(
          R"re(<((?:[A-Za-z_][A-Za-z0-9_.:-]*)?(?i:api[_-]?key|token|secret|password|private[_-]?key)[A-Za-z0-9_.:-]*)>([^<\n]{1,512})</([A-Za-z0-9_.:-]+)>)re",
          "invalid secret-element regex"),
      // The same pair in a YAML list: a container's environment ("- name: DB_PASSWORD", then
      // "value: ..." on the next line).
      must_compile(
          R"re((?m)(-[ \t]+name:[ \t]*["']?([A-Za-z0-9_.-]{1,128})["']?[ \t]*\r?\n[ \t]+value:[ \t]*)("[^"\n]*"|'[^'\n]*'|[^\s"'#][^\n]*))re",
          "invalid YAML named-value regex"),
      // The password of a statement that creates or changes a database user, as a client sends
      // it and the server's logs record it: MySQL's and MariaDB's "IDENTIFIED BY 'pw'",
      // "IDENTIFIED WITH mysql_native_password BY 'pw'", PostgreSQL's "PASSWORD 'pw'". The string
      // keeps its quotes, doubled or escaped within.
      must_compile(
          R"re((?i)(\bIDENTIFIED(?:[ \t]+WITH[ \t]+[^\s;]+)?[ \t]+BY[ \t]+|\bPASSWORD[ \t]+)('(?:[^'\\\n]|\\.|'')*'|"(?:[^"\\\n]|\\.|"")*"))re",
          "invalid SQL password regex"),
      // The head of openssl's text form of a private key ("openssl pkey -text", "openssl rsa
      // -text"), a line of its own: "Private-Key: (2048 bit, 2 primes)", "ED25519 Private-Key:",
      // "DH Private-Key: (2048 bit)". The step masks the private numbers listed under it.
      must_compile(R"((?m)^([ \t]*)(?:[A-Z0-9#-]+ )*Private-Key:(?: \([0-9]+ bit[^)\n]*\))?[ \t]*\r?$)",
                   "invalid key-text regex"),
      // A line of redis.conf that sets the server's password or the one it gives its master, bare
      // or quoted (as CONFIG REWRITE writes it); the value ends the line.
      must_compile(
          R"re((?im)^([ \t]*(?:requirepass|masterauth)[ \t]+)("(?:[^"\\\n]|\\.)*"|'[^'\n]*'|[^\s"']+)[ \t]*\r?$)re",
          "invalid redis directive regex"),
  };
  return detectors;
}

// ASCII letters compared without case; `lower` is lower case.
bool equals_ci(std::string_view s, std::string_view lower) noexcept {
  return s.size() == lower.size() && std::equal(s.begin(), s.end(), lower.begin(),
                                                [](char a, char b) { return unicode::ascii_lower(a) == b; });
}
bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) noexcept { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_lower_word(std::string_view v) noexcept {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
// A placeholder of this plugin ("[SEC]", "[GLTOK]"): a value that was redacted by an earlier step.
bool is_placeholder(std::string_view v) noexcept {
  if (v.size() < 3 || v.front() != '[' || v.back() != ']') return false;
  for (char c : v.substr(1, v.size() - 2)) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The schemes whose credentials read "[DBCRED]", user name included.
bool is_database_scheme(std::string_view scheme) noexcept {
  static constexpr std::string_view kSchemes[] = {"postgres://",    "postgresql://", "mysql://", "mongodb://",
                                                  "mongodb+srv://", "redis://",      "mssql://"};
  for (std::string_view s : kSchemes) {
    if (equals_ci(scheme, s)) return true;
  }
  return false;
}

// Where the line that holds byte `at` of `text` starts.
std::size_t line_start_at(std::string_view text, std::size_t at) noexcept {
  const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return newline == std::string_view::npos ? 0 : newline + 1;
}

// The same start looked for no further back than `limit` bytes: the line's start, or `at` less
// `limit` where the line starts before that. A check made at every match of a long line must not
// read the whole line each time, or a line of many matches costs the square of its length.
std::size_t line_start_within(std::string_view text, std::size_t at, std::size_t limit) noexcept {
  const std::size_t floor = at > limit ? at - limit : 0;
  const std::size_t newline = text.substr(floor, at - floor).rfind('\n');
  return newline == std::string_view::npos ? floor : floor + newline + 1;
}

// Where the line that holds byte `at` ends, looked for no further than `limit` bytes on: the
// line's end, or `at` plus `limit` (the text's end at most) where it ends beyond that.
std::size_t line_end_within(std::string_view text, std::size_t at, std::size_t limit) noexcept {
  const std::string_view window = text.substr(std::min(at, text.size()), limit);
  const std::size_t newline = window.find('\n');
  return std::min(at, text.size()) + (newline == std::string_view::npos ? window.size() : newline);
}

// An unquoted value of a match that opens at `start`, cut where its secret ends: `value` is the
// secret, `after` what follows it in the match, written as it stands. Where the match stands in
// a code span of Markdown or reStructuredText (an odd number of backticks before it on its line
// and the line before, unless that one is blank: "a count (`max_tokens: 4096`), a",
// "`mysql -pSECRET`,", a span opened at the end of the line before), the backtick that closes
// the span ends the value: it and what follows are the prose around the span. A secret may hold
// a backtick anywhere else.
struct CutValue {
  std::string_view value;
  std::string_view after;
};
// The backticks cut_at_code_span_end has counted in one rewriting pass over a text. A pass meets
// its matches in order, so on a line of many matches whose values hold a backtick the count goes
// on from the match before instead of reading the line from its start at each of them (the square
// of the line's length). Set for the pass by TickCountPass; a text that is not the pass's own is
// counted in full, as before.
struct TickCount {
  std::string_view text;
  std::size_t from = std::string_view::npos;  // where the count starts; npos: nothing counted yet
  std::size_t upto = 0;                       // the count covers [from, upto)
  std::size_t ticks = 0;
};
thread_local TickCount* tick_count = nullptr;

class TickCountPass {
 public:
  explicit TickCountPass(std::string_view text) : count_{text}, outer_(tick_count) { tick_count = &count_; }
  ~TickCountPass() { tick_count = outer_; }
  TickCountPass(const TickCountPass&) = delete;
  TickCountPass& operator=(const TickCountPass&) = delete;

 private:
  TickCount count_;
  TickCount* outer_;
};

CutValue cut_at_code_span_end(std::string_view text, std::size_t start, std::string_view value) noexcept {
  const std::size_t tick = value.find('`');
  if (tick == std::string_view::npos) return {value, {}};
  const auto ticks_in = [&](std::size_t a, std::size_t b) {
    return static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(a),
                                               text.begin() + static_cast<std::ptrdiff_t>(b), '`'));
  };
  TickCount* const memo =
      tick_count != nullptr && tick_count->text.data() == text.data() && tick_count->text.size() == text.size()
          ? tick_count
          : nullptr;
  std::size_t opened = 0;
  // No line end since the last match counted: `start` is on its line, whose count starts where
  // that one's did.
  if (memo != nullptr && memo->from != std::string_view::npos && memo->upto <= start &&
      text.substr(memo->upto, start - memo->upto).find('\n') == std::string_view::npos) {
    opened = memo->ticks + ticks_in(memo->upto, start);
  } else {
    std::size_t from = line_start_at(text, start);
    if (from > 0) {
      const std::size_t previous = line_start_at(text, from - 1);
      if (!unicode::trim(text.substr(previous, from - 1 - previous)).empty()) from = previous;
    }
    opened = ticks_in(from, start);
    if (memo != nullptr) memo->from = from;
  }
  if (memo != nullptr) {
    memo->upto = start;
    memo->ticks = opened;
  }
  if (opened % 2 == 0) return {value, {}};
  return {value.substr(0, tick), value.substr(tick)};
}

// How far back a quote that a value may close, or the backslashes before a quote, are looked
// for: a long line of JSON holding many values would otherwise be read once per value.
constexpr std::size_t kQuoteScan = 1024;

// Whether the byte at `at` is escaped: an odd run of backslashes stands right before it.
bool escaped_at(std::string_view text, std::size_t at) noexcept {
  std::size_t run = 0;
  while (run < at && run < kQuoteScan && text[at - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// Whether a string opened by `quote` stands open at `at`: an odd number of such quotes, none
// escaped, before it on its line.
bool quote_open_at(std::string_view text, std::size_t at, char quote) noexcept {
  std::size_t count = 0;
  for (std::size_t i = line_start_within(text, at, kQuoteScan); i < at; ++i) {
    if (text[i] == quote && !escaped_at(text, i)) ++count;
  }
  return count % 2 == 1;
}

// A bare value that starts at byte `start` of `text`, cut where the string it is written in
// ends: the bytes cut off belong to that string, not to the secret. A quote that closes a string
// opened before the value on its line ends it, with what follows ("--password hunter2", ...] in
// a list of arguments); a backslash that escapes the quote after the value belongs to that quote
// (password=hunter2\" inside a string of JSON, whose text would not parse without it).
CutValue cut_at_string_end(std::string_view text, std::size_t start, std::string_view value) noexcept {
  std::size_t end = value.size();
  if (const std::size_t quote = value.find_first_of("\"'");
      quote != std::string_view::npos && quote_open_at(text, start, value[quote]))
    end = quote;
  const std::size_t next = start + end;
  if (end > 0 && next < text.size() && (text[next] == '"' || text[next] == '\'') && escaped_at(text, next))
    --end;
  return {value.substr(0, end), value.substr(end)};
}

// Both cuts of a bare value of the match that opens at `match_start`, the value at `start`.
// An escaped line end or tab ends a bare value as the line end or blank it stands for would
// ("...env\nAPI_KEY=sk-live-9f8e\nEDITOR=vim\n" in a test's string, a JSON string of a
// kilobyte and more whose opening quote lies further back than a quote is looked for): the
// lines after it are no part of the secret. Unquoted text seldom holds the two characters.
CutValue cut_bare_value(std::string_view text, std::size_t match_start, std::size_t start,
                        std::string_view value) noexcept {
  std::string_view kept =
      cut_at_string_end(text, start, cut_at_code_span_end(text, match_start, value).value).value;
  if (kept.find('\\') != std::string_view::npos) {
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      if (kept[i] != '\\') continue;
      if (kept[i + 1] == 'n' || kept[i + 1] == 'r' || kept[i + 1] == 't') {
        kept = kept.substr(0, i);
        break;
      }
      ++i;  // an escaped character of its own ("\\", "\"")
    }
  }
  return {kept, value.substr(kept.size())};
}

// Whether the text at `at` looks a value up in the process's environment, where a program keeps
// its secrets: os.environ["X"], os.environ.get("X"), os.getenv("X"), getenv("X"),
// System.getenv("X"), os.Getenv("X"), os.LookupEnv("X"), process.env.X, process.env["X"],
// import.meta.env.X, Deno.env.get("X"), ENV['X'], ENV.fetch('X'), std::env::var("X"),
// env('X'), Environment.GetEnvironmentVariable("X"). The lookup names where the secret is, not
// the secret: a name path reaches one of these places and goes on into it ("[", "(", ".", "::");
// a word that merely begins like one ("envelope42", "env_x9") is a value like any other.
bool reads_environment(std::string_view text, std::size_t at) noexcept {
  static constexpr std::string_view kPlaces[] = {"env", "environ", "getenv", "lookupenv",
                                                 "getenvironmentvariable"};
  constexpr std::size_t kPathScan = 128;
  const std::size_t stop = std::min(text.size(), at + kPathScan);
  for (std::size_t i = at; i < stop;) {
    const std::size_t word_start = i;
    while (i < stop && (is_alnum(text[i]) || text[i] == '_')) ++i;
    if (i == word_start || i >= text.size()) return false;
    const std::string_view word = text.substr(word_start, i - word_start);
    const bool place = std::any_of(std::begin(kPlaces), std::end(kPlaces),
                                   [&](std::string_view p) { return equals_ci(word, p); });
    const bool scope = text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':';
    if (place && (text[i] == '[' || text[i] == '(' || text[i] == '.' || scope)) return true;
    if (text[i] == '.') {
      ++i;
    } else if (scope) {
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool holds_secret_word(std::string_view s) noexcept;

// Whether a name looks drawn at random rather than written: long, and its letters and digits
// switch between small letters, capitals and digits at every third character or more often
// ("Xk9aPq2LmN8vB4cZ", "a3f9c2e1b4d5f607"). Words written by people switch seldom
// ("token_session", "getHTTPResponseCode", "base64EncodedString").
bool looks_random(std::string_view name) noexcept {
  if (name.size() < 16) return false;
  std::size_t counted = 0;
  std::size_t switches = 0;
  int previous = -1;
  for (const char c : name) {
    const int kind = (c >= 'a' && c <= 'z')       ? 0
                     : (c >= 'A' && c <= 'Z')     ? 1
                     : unicode::is_ascii_digit(c) ? 2
                                                  : -1;
    if (kind >= 0 && previous >= 0 && kind != previous) ++switches;
    if (kind >= 0) ++counted;
    previous = kind;
  }
  return switches * 3 >= counted;
}

bool is_identifier_start(char c) noexcept { return is_alpha(c) || c == '_' || c == '$'; }
bool is_identifier_byte(char c) noexcept { return is_alnum(c) || c == '_' || c == '$'; }

// Where the bracket opened at `open` closes on its line, brackets within it and quoted strings
// passed over; `stop` when it does not.
std::size_t closing_bracket(std::string_view text, std::size_t open, std::size_t stop) noexcept {
  std::size_t depth = 0;
  char quote = '\0';
  for (std::size_t i = open; i < stop; ++i) {
    const char c = text[i];
    if (quote != '\0') {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = '\0';
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return stop;
}

// Whether the bytes at `at` are a binary operator of source code standing between blanks
// ("a + b", "x == y", "p ?? q").
bool operator_between_blanks(std::string_view text, std::size_t at) noexcept {
  static constexpr std::string_view kOperators[] = {"===", "!==", "==", "!=", "<=", ">=", "&&", "||",
                                                    "??",  "<<",  ">>", "+",  "-",  "*",  "/",  "%",
                                                    "<",   ">",   "&",  "|",  "^",  "?"};
  for (const std::string_view op : kOperators) {
    if (text.substr(at).starts_with(op)) {
      const std::size_t next = at + op.size();
      return next < text.size() && (text[next] == ' ' || text[next] == '\t');
    }
  }
  return false;
}

// Whether an unquoted value written at `at` is an expression of source code rather than a
// literal: a call ("resolver(state)", "Foo::parse(s)", "std::make_unique<Token>(s)"), an index
// ("tokens[i]"), an object built or awaited ("new Token(kind)", "await fetch_token()"), a member
// reached through "->" or "::" ("ctx->token"), a member path whose last name names a secret
// ("self.token", "settings.API_KEY"); and, after an "=" with blanks around it (a shell's
// assignment has none), a name or member path that ";" or an operator follows
// ("token = next_token;", "total = token_count + 1"), a name stepped by "++" or "--" before
// the ";" ("token = index++;"), or any name given to an object's own attribute
// ("self.token = token"). Code writes a literal secret in quotes; a name that looks
// drawn at random ("Xk9aPq2LmN8vB4cZw7Y1;") is a value whatever follows it.
bool is_code_expression(std::string_view text, std::size_t at, bool spaced_equals,
                        bool to_attribute) noexcept {
  constexpr std::size_t kExpressionScan = 512;
  // The rest of the check reads no further than blanks and one mark past the expression.
  const std::size_t line_end = line_end_within(text, at, 2 * kExpressionScan);
  const std::size_t stop = std::min(line_end, at + kExpressionScan);
  std::size_t i = at;
  bool built = false;
  for (const std::string_view word : {"new", "await"}) {
    if (text.substr(i, stop - i).starts_with(word) && i + word.size() < stop &&
        text[i + word.size()] == ' ') {
      i += word.size();
      while (i < stop && text[i] == ' ') ++i;
      built = true;
      break;
    }
  }
  bool call = false;
  bool index = false;
  bool reached = false;  // through "->" or "::"
  std::size_t names = 0;
  std::string_view first;
  std::string_view last;
  while (true) {
    const std::size_t name_start = i;
    if (i >= stop || !is_identifier_start(text[i])) return false;
    while (i < stop && is_identifier_byte(text[i])) ++i;
    last = text.substr(name_start, i - name_start);
    if (looks_random(last)) return false;
    if (names++ == 0) first = last;
    // Type arguments before a call or a scope: "make_unique<Token>(", "vector<int>::npos".
    if (i < stop && text[i] == '<') {
      const std::size_t bracket = text.substr(i, stop - i).find('>');
      const std::size_t close = bracket == std::string_view::npos ? stop : i + bracket;
      if (close < stop && close + 1 < stop && (text[close + 1] == '(' || text[close + 1] == ':') &&
          text.substr(i, close - i).find_first_of(";=") == std::string_view::npos)
        i = close + 1;
    }
    while (i < stop && (text[i] == '(' || text[i] == '[')) {
      (text[i] == '(' ? call : index) = true;
      i = closing_bracket(text, i, stop);
      if (i < stop) ++i;
    }
    // Rust's "?" after a call, TypeScript's "!" after a name.
    if (i + 1 < stop && (text[i] == '?' || text[i] == '!') && (text[i + 1] == ';' || text[i + 1] == '.'))
      ++i;
    if (i + 1 < stop && ((text[i] == '-' && text[i + 1] == '>') || (text[i] == ':' && text[i + 1] == ':'))) {
      i += 2;
      reached = true;
    } else if (i + 1 < stop && text[i] == '?' && text[i + 1] == '.') {
      i += 2;
    } else if (i + 1 < stop && text[i] == '.' && is_identifier_start(text[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  if (call || index || built || reached) return true;
  if (names >= 2 && (holds_secret_word(last) || first == "self" || first == "this")) return true;
  if (!spaced_equals) return false;
  if (to_attribute) return true;
  if (i + 2 < line_end && (text.substr(i, 2) == "++" || text.substr(i, 2) == "--") && text[i + 2] == ';') return true;
  std::size_t next = i;
  while (next < line_end && (text[next] == ' ' || text[next] == '\t')) ++next;
  if (next < line_end && text[next] == ';') return true;
  return next > i && next < line_end && operator_between_blanks(text, next);
}

// A rewrite appends the replacement of one match (or the match itself when, seen in its
// surroundings, it holds no secret) and says whether it replaced anything.
using Rewrite = bool (*)(std::string_view text, const Captures& caps, std::string& out);

// A password that a program or a writer masked already: stars ("amqp://guest:**@host//", as
// Celery prints its broker) or a run of x ("xxx").
bool is_masked_password(std::string_view password) noexcept {
  return (!password.empty() && password.find_first_not_of('*') == std::string_view::npos) ||
         (password.size() >= 3 && password.find_first_not_of("xX") == std::string_view::npos);
}

bool rewrite_url_credential(std::string_view, const Captures& caps, std::string& out) {
  const std::string_view scheme = *caps.get(1);
  const std::string_view user = caps.get(2).value_or(std::string_view());
  const std::string_view password = caps.get(3).value_or(std::string_view());
  // A user name alone ("postgres://indexer@db") is no credential.
  if (password.empty() || is_placeholder(password) || is_masked_password(password)) {
    out.append(caps.str());
    return false;
  }
  out.append(scheme);
  if (is_database_scheme(scheme)) {
    out.append("[DBCRED]@");
  } else {
    out.append(user);
    out.append(":[SEC]@");
  }
  return true;
}

// A usage text's stand-in for a value: a word in capitals ("--password=PASS", "--token TOKEN",
// "--password-file=FILE") or anything in angle brackets ("--user <user:password>"). A secret holds
// a digit or a small letter.
bool is_metavariable(std::string_view value) noexcept {
  // A usage line closes its optional parts after the stand-in ("[--private-key KEY_FILE]").
  while (!value.empty() && (value.back() == ']' || value.back() == ')' || value.back() == ','))
    value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '<' && value.back() == '>') return true;
  return !value.empty() && value.size() <= 24 && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

bool rewrite_user_option(std::string_view text, const Captures& caps, std::string& out) {
  std::string_view value = *caps.get(3);
  if (is_metavariable(value)) {
    out.append(caps.str());
    return false;
  }
  std::string_view quote;
  std::string_view after;
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"')) {
    quote = value.substr(0, 1);
    value = value.substr(1, value.size() - 2);
  } else {
    const CutValue cut = cut_at_string_end(text, caps.span(3)->start, value);
    value = cut.value;
    after = cut.after;
  }
  const std::size_t colon = value.find(':');
  const std::string_view user = colon == std::string_view::npos ? value : value.substr(0, colon);
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  // "-u 1000:1000" (docker, install) names a user and group id, not a password.
  if (password.empty() || is_placeholder(password) || (is_ascii_digits(user) && is_ascii_digits(password))) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.append(*caps.get(2));
  out.append(quote);
  out.append(user);
  out.append(":[SEC]");
  out.append(quote);
  out.append(after);
  return true;
}

// Extensions of the files a compiler, linter or stack trace names as "file:line:" or "file:".
bool is_source_extension(std::string_view ext) noexcept {
  static constexpr std::string_view kExtensions[] = {
      "c",     "cc",   "cpp",  "cxx",  "c++",   "h",    "hh",  "hpp",    "hxx",  "inl", "ipp",    "m",
      "mm",    "py",   "pyi",  "pyx",  "rb",    "go",   "rs",  "java",   "kt",   "kts", "scala",  "swift",
      "js",    "jsx",  "ts",   "tsx",  "mjs",   "cjs",  "cs",  "fs",     "vb",   "php", "pl",     "pm",
      "sh",    "bash", "zsh",  "lua",  "dart",  "ex",   "exs", "erl",    "hs",   "ml",  "mli",    "clj",
      "proto", "sql",  "json", "yaml", "yml",   "toml", "ini", "cfg",    "conf", "xml", "html",   "htm",
      "css",   "scss", "txt",  "md",   "rst",   "lock", "log", "gradle", "tf",   "vue", "svelte", "o",
      "obj",   "so",   "a",    "dll",  "class", "jar",
  };
  for (std::string_view e : kExtensions) {
    if (equals_ci(ext, e)) return true;
  }
  return false;
}

bool holds_secret_word(std::string_view s) noexcept {
  return contains_any_ascii_ci(s, {"key", "token", "secret", "password"});
}

// Whether a match of the generic assignment detector is a file name or location rather than an
// assignment: "src/auth/token.cpp:12:3: error", "token.py: In function", "a/tokens:4", and a
// changelog's patch named before what it does ("less-long-token-noise.patch: Make less noise").
bool names_a_file(std::string_view text, std::size_t key_start, std::string_view key, bool colon_then_digit) {
  if (key_start > 0 && (text[key_start - 1] == '/' || text[key_start - 1] == '\\')) return true;
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = key.substr(dot + 1);
  if (is_source_extension(ext) || equals_ci(ext, "patch") || equals_ci(ext, "diff")) return true;
  // "name.ext:12": a line number after an extension that is not itself the secret word
  // ("db.password:12345" stays an assignment).
  const bool short_ext = !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return is_alpha(c) || unicode::is_ascii_digit(c);
  });
  return colon_then_digit && short_ext && !holds_secret_word(ext);
}

// Names joined by dots, each a letter or "_" and then letters, digits and "_" ("a.b_c.D1").
bool is_dotted_name(std::string_view path) noexcept {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '.') continue;
    if (i == start || !(is_alpha(path[start]) || path[start] == '_') ||
        !std::all_of(path.begin() + static_cast<std::ptrdiff_t>(start), path.begin() + static_cast<std::ptrdiff_t>(i),
                     [](char c) { return is_alnum(c) || c == '_'; }))
      return false;
    start = i + 1;
  }
  return true;
}

// Whether the key of "key : value" is the second operand of a conditional expression
// ("auto p = c ? o.token : fallback;"): code, the colon no separator of an assignment.
bool is_conditional_branch(std::string_view text, std::size_t key_start) noexcept {
  std::size_t i = key_start;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  return i < key_start && i > 0 && text[i - 1] == '?';
}

// Whether "key:value" (no blank after the colon, nothing quoted) names an object in a module, a
// package's entry point ("mytool.password.cli:main", "googlecloudsdk.command_lib.secrets.
// completers:SecretsCompleter"): a dotted path of names whose secret word names a package on the
// way, not the last one, then the name of an object in it. A key that ends in the secret word
// ("db.password:12345", "spring.datasource.password:hunter2") names the secret itself, and a
// value that looks drawn at random is a secret whatever the key.
bool names_an_entry_point(std::string_view key, std::string_view value) noexcept {
  const std::size_t dot = key.rfind('.');
  return dot != std::string_view::npos && !holds_secret_word(key.substr(dot + 1)) && is_dotted_name(key) &&
         is_dotted_name(value) && !looks_random(value);
}

// Whether a value names where a secret is kept rather than holding it: an Amazon resource name
// ("arn:aws:secretsmanager:eu-west-1:123456789012:secret:prod/db-AbCdEf", "arn:aws:ssm:...:
// parameter/app/token") or the path of a secret in Google's Secret Manager
// ("projects/myproj/secrets/admin-pat/versions/1"). Read, the secret is fetched by that name.
bool names_stored_secret(std::string_view value) noexcept {
  if (value.starts_with("arn:aws")) return true;
  if (!value.starts_with("projects/")) return false;
  const std::size_t secrets = value.find("/secrets/");
  return secrets != std::string_view::npos && secrets > 9 && secrets + 9 < value.size() &&
         value.find(' ') == std::string_view::npos;
}

// Whether a value is an entry point as a whole, a module's dotted path, a colon and the name of
// an object in it ("detect-secrets = detect_secrets.main:main" in a package's entry points). A
// user and password pair has no dotted path before the colon ("admin:hunter2"), and a password
// after one mostly holds a digit ("app.db:hunter2"), which an object's name seldom does.
bool is_entry_point(std::string_view value) noexcept {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view module = value.substr(0, colon);
  const std::string_view object = value.substr(colon + 1);
  return module.find('.') != std::string_view::npos && is_dotted_name(module) && is_dotted_name(object) &&
         std::none_of(object.begin(), object.end(), [](char c) { return unicode::is_ascii_digit(c); }) &&
         !looks_random(module);
}

// Whether an unquoted value after "key: " is the first word of a sentence ("token: take the
// first", "invalid token: unexpected end of input", a commit subject "token: refresh 5 minutes"),
// or of a list in one ("a password: scheme, user name"), rather than a value. The word may be a
// possessive: a subject in capitals ("Secrets: openssl's text form") reads as a key, and the
// value stops at the apostrophe, before the "s" and the words that follow it.
bool is_prose(std::string_view text, std::size_t value_end, std::string_view value) noexcept {
  if (!is_ascii_lower_word(value)) return false;
  std::size_t next = value_end;
  if (text.substr(next).starts_with("'s ")) next += 2;
  // The first of a list of words ("a password: scheme, user name, host").
  if (next < text.size() && (text[next] == ',' || text[next] == ';')) ++next;
  return next + 1 < text.size() && text[next] == ' ' &&
         (is_alpha(text[next + 1]) || unicode::is_ascii_digit(text[next + 1]));
}

// "password: YES" (MySQL's "using password: YES"), "token: null", "secret=false", the state an
// error message gives it ("error: password: required", "token=expired"), and the access granted
// to it (a GitHub workflow's "permissions:" block, "id-token: write"): a value that says whether
// there is a secret, what is wrong with it or what it may do, is none.
bool is_flag_word(std::string_view value) noexcept {
  while (!value.empty() && (value.back() == ')' || value.back() == ';' || value.back() == '.'))
    value.remove_suffix(1);
  for (std::string_view w : {"yes", "no", "true", "false", "null", "nullptr", "undefined", "none", "nil",
                             "required", "missing", "empty", "expired", "invalid", "unset", "revoked", "read",
                             "write"}) {
    if (equals_ci(value, w)) return true;
  }
  return false;
}

// A word that joins the words of a sentence, which no one picks as a password: a key word or a
// flag named in prose takes it for a value ("redis-cli takes after -a or --pass",
// "--requirepass and a SQL user", "per reference token: the" ending its line). Small letters
// only, as prose writes it.
bool is_function_word(std::string_view value) noexcept {
  static constexpr std::string_view kWords[] = {"a",  "an", "and", "are", "as", "at",   "be",   "by",
                                                "for", "in", "is",  "it",  "its", "no",  "not",  "of",
                                                "on",  "or", "the", "to",  "with", "takes"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](std::string_view w) { return value == w; });
}

// A value of a mark or two, without a letter or a digit, is the punctuation of the sentence
// around the key word or flag ("sshpass -p, MYSQL_PWD"). A longer one may be a password made of
// symbols, and a byte above ASCII may belong to a letter.
bool lacks_letter_and_digit(std::string_view value) noexcept {
  return value.size() <= 2 && std::none_of(value.begin(), value.end(), [](char c) {
           return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
         });
}

// CloudFormation's "RequestToken" and "ClientRequestToken" name the request an event belongs to
// (an idempotency id, printed in every stack event and handler message), not a credential; a
// reader follows it from an error to the request.
bool is_request_id_key(std::string_view key) noexcept {
  return equals_ci(key, "requesttoken") || equals_ci(key, "clientrequesttoken");
}

bool is_number(std::string_view v) noexcept {
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
  const std::size_t dot = v.find('.');
  const std::string_view whole = v.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : v.substr(dot + 1);
  return is_ascii_digits(whole) && is_ascii_digits(fraction);
}

// At `v`'s start, `n` digits; removes them.
bool take_digits(std::string_view& v, std::size_t n) noexcept {
  if (v.size() < n || !is_ascii_digits(v.substr(0, n))) return false;
  v.remove_prefix(n);
  return true;
}

// "2024-05-01", "2024-05-01T10:00:00Z", "2024-05-01 10:00:00.123+02:00", "10:00:00".
bool is_date_time(std::string_view v) noexcept {
  const bool dated = v.size() >= 10 && v[4] == '-' && v[7] == '-';
  if (dated) {
    if (!take_digits(v, 4) || !(v.remove_prefix(1), take_digits(v, 2)) ||
        !(v.remove_prefix(1), take_digits(v, 2)))
      return false;
    if (v.empty()) return true;
    if (v.front() != 'T' && v.front() != ' ') return false;
    v.remove_prefix(1);
  }
  if (!take_digits(v, 2) || v.empty() || v.front() != ':') return false;
  v.remove_prefix(1);
  if (!take_digits(v, 2)) return false;
  if (!v.empty() && v.front() == ':') {
    v.remove_prefix(1);
    if (!take_digits(v, 2)) return false;
  }
  if (!v.empty() && (v.front() == '.' || v.front() == ',')) {
    v.remove_prefix(1);
    const std::size_t n = std::min(v.find_first_not_of("0123456789"), v.size());
    if (n == 0) return false;
    v.remove_prefix(n);
  }
  if (v == "Z" || v.empty()) return true;
  if (v.front() != '+' && v.front() != '-') return false;
  v.remove_prefix(1);
  if (!take_digits(v, 2)) return false;
  if (!v.empty() && v.front() == ':') v.remove_prefix(1);
  return v.empty() || (take_digits(v, 2) && v.empty());
}

// "3600s", "1h30m", "90 days", "P90D", "PT1H".
bool is_duration(std::string_view v) noexcept {
  if (v.size() >= 3 && v.front() == 'P') {
    v.remove_prefix(1);
    bool any = false;
    for (char c : v) {
      if (unicode::is_ascii_digit(c)) {
        any = true;
      } else if (std::string_view("YMWDTHS").find(c) == std::string_view::npos) {
        return false;
      }
    }
    return any && !unicode::is_ascii_digit(v.back());
  }
  static constexpr std::string_view kUnits[] = {
      "ns",      "us", "ms", "s",   "sec",  "secs",  "second", "seconds", "m",    "min", "mins", "minute",
      "minutes", "h",  "hr", "hrs", "hour", "hours", "d",      "day",     "days", "w",   "week", "weeks"};
  bool any = false;
  while (!v.empty()) {
    const std::size_t digits = std::min(v.find_first_not_of("0123456789."), v.size());
    if (digits == 0 || !is_number(v.substr(0, digits))) return false;
    v.remove_prefix(digits);
    if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    const std::size_t letters = std::min(
        static_cast<std::size_t>(std::find_if_not(v.begin(), v.end(), is_alpha) - v.begin()), v.size());
    const std::string_view unit = v.substr(0, letters);
    if (std::none_of(std::begin(kUnits), std::end(kUnits),
                     [&](std::string_view u) { return equals_ci(unit, u); }))
      return false;
    v.remove_prefix(letters);
    any = true;
  }
  return any;
}

// Whether one of `words` follows the last secret word of a key ("token_type": "type").
bool has_word_after_secret_word(std::string_view key, std::span<const std::string_view> words) noexcept {
  std::size_t after = std::string_view::npos;
  for (std::string_view word : {"password", "passwd", "pwd", "token", "secret", "key"}) {
    for (std::size_t i = 0; i + word.size() <= key.size(); ++i) {
      if (starts_with_ascii_ci(key.substr(i), word) &&
          (after == std::string_view::npos || i + word.size() > after))
        after = i + word.size();
    }
  }
  if (after == std::string_view::npos) return false;
  std::string_view rest = key.substr(after);
  while (!rest.empty()) {
    while (!rest.empty() && !is_alpha(rest.front())) rest.remove_prefix(1);
    // A word runs to the next separator or to a capital after a small letter ("LastChanged").
    std::size_t end = 0;
    while (end < rest.size() && is_alpha(rest[end]) &&
           !(end > 0 && rest[end] >= 'A' && rest[end] <= 'Z' && rest[end - 1] >= 'a' && rest[end - 1] <= 'z'))
      ++end;
    const std::string_view word = rest.substr(0, end);
    for (std::string_view m : words) {
      const bool stem = m == "expir" || m == "requir";
      if (stem ? starts_with_ascii_ci(word, m) : equals_ci(word, m)) return true;
    }
    rest.remove_prefix(end);
  }
  return false;
}

// Whether a key names a fact about a secret rather than the secret: after its last secret word
// come words about when it changes or expires, how long it is or how often used, what rules or
// version apply ("password_last_changed", "token_expires_in", "secret_version",
// "api_key_created_at", "passwordMinLength"). A key ending in the secret word ("db_password")
// names the secret itself.
bool names_secret_metadata(std::string_view key) noexcept {
  static constexpr std::string_view kMetadataWords[] = {
      // when: set, changed, used
      "at", "time", "date", "last", "changed", "created", "updated", "age", "lifetime", "ttl",
      // expiry: "expires", "expired", "expiry", "expiration"
      "expir",
      // how long, how many
      "length", "len", "min", "max", "count", "size",
      // which rules apply, and what kind or version of it this is
      "policy", "type", "version", "reuse", "requir"};
  return has_word_after_secret_word(key, kMetadataWords);
}

// Whether a key names the kind of a secret, or how it is sent or kept, rather than the secret
// ("token_type", "password_encryption", "auth_token_header", "secret_format").
bool names_secret_kind(std::string_view key) noexcept {
  static constexpr std::string_view kKindWords[] = {"type", "kind", "format", "mode", "method", "scheme",
                                                    "encryption", "hash", "algorithm", "algo", "header"};
  return has_word_after_secret_word(key, kKindWords);
}

// The name of a kind, a scheme or a header: words of letters alone or digits alone, joined by
// "-", "_" or "." ("unstructured", "scram-sha-256", "X-Auth-Token", "aes_256_gcm"), the letters
// of each word small, capitalised or all capitals. A secret drawn at random mixes letters and
// digits within a word, or small and capital letters.
bool is_kind_name(std::string_view value) noexcept {
  if (value.empty() || value.size() > 40 || !is_alpha(value.front())) return false;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t end = i;
    while (end < value.size() && value[end] != '-' && value[end] != '_' && value[end] != '.') ++end;
    const std::string_view word = value.substr(i, end - i);
    if (word.empty()) return false;
    if (!is_ascii_digits(word)) {
      if (!std::all_of(word.begin(), word.end(), is_alpha)) return false;
      const bool rest_small = std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      const bool all_capitals = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (!rest_small && !all_capitals) return false;
    }
    i = end + 1;
  }
  return value.back() != '-' && value.back() != '_' && value.back() != '.';
}

// What a key about a secret holds: a number, a boolean (MySQL's 'Y' and 'N' included), null, a
// date or time, a duration.
bool is_metadata_value(std::string_view value) noexcept {
  for (std::string_view w : {"true", "false", "null", "none", "nil", "y", "n", "yes", "no"}) {
    if (equals_ci(value, w)) return true;
  }
  return is_number(value) || is_date_time(value) || is_duration(value);
}

// A value that a key naming a secret can hold without being one:
// - a fact about the secret ("password_last_changed":0, "token_expires_in": "1h");
// - a count ("max_tokens: 4096", "prompt_tokens": 12, "token_ttl=3600");
// - the scheme a token is used with ("token_type": "Bearer"), or the name of its kind, its
//   encryption or its header ("token_type = 'unstructured'", "password_encryption =
//   scram-sha-256", "auth_token_header = X-Auth-Token");
// - the address of a service ("token_endpoint: https://...", "password_reset_url: https://...");
//   a password inside a URL is the URL detector's;
// - a program's description of an object (Android's "token=Token{a64f992 ActivityRecord{...}}");
// - an entry point ("detect-secrets = detect_secrets.main:main");
// - the name a secret is kept under in a secret store ("--token-secret-version=projects/p/
//   secrets/api-pat/versions/1", "secret_arn: arn:aws:secretsmanager:...").
bool is_descriptive_value(std::string_view key, std::string_view value) noexcept {
  if (is_entry_point(value) || names_stored_secret(value)) return true;
  if (names_secret_metadata(key) && is_metadata_value(value)) return true;
  if (names_secret_kind(key) && is_kind_name(value)) return true;
  // The count may close the parenthesis or the sentence it is written in ("(max_tokens: 4096),").
  std::string_view count = value;
  while (!count.empty() && std::string_view("),.;").find(count.back()) != std::string_view::npos)
    count.remove_suffix(1);
  if (is_ascii_digits(count) &&
      contains_any_ascii_ci(key, {"tokens", "count", "max_", "num_", "limit", "length", "size", "ttl", "timeout",
                                  "expire", "lifetime", "retries", "interval"}))
    return true;
  for (std::string_view scheme : {"bearer", "basic", "mac", "dpop", "digest", "negotiate", "jwt"}) {
    if (equals_ci(value, scheme)) return true;
  }
  const std::size_t scheme_end = value.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0 &&
      std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(scheme_end), is_alpha)) {
    std::string_view k = key;
    while (!k.empty() && !is_alpha(k.back())) k.remove_suffix(1);
    for (std::string_view place : {"endpoint", "url", "uri", "link", "page", "path", "host", "server",
                                   "issuer", "location", "address", "addr", "redirect", "callback"}) {
      if (k.size() >= place.size() && equals_ci(k.substr(k.size() - place.size()), place)) return true;
    }
  }
  // "Token{a64f992": a class name, then the brace of its fields.
  const std::size_t brace = value.find('{');
  if (brace != std::string_view::npos && brace > 0 && value.front() >= 'A' && value.front() <= 'Z' &&
      std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(brace),
                  [](char c) { return is_alpha(c) || unicode::is_ascii_digit(c) || c == '_' || c == '$'; }))
    return true;
  return false;
}

// A shell parameter expansion with a fallback, "${DB_PASSWORD:-fallback}": the key is the
// variable, and ":-" the operator; only what follows it is a value (the password used when the
// variable is unset).
bool is_expansion_fallback(std::string_view text, std::size_t key_start, bool colon, bool spaced,
                           std::string_view value) noexcept {
  return colon && !spaced && key_start >= 2 && text.substr(key_start - 2, 2) == "${" &&
         value.starts_with('-');
}

// Whether an assignment's key and separator end in an "=" with blanks on both sides
// ("token = ", not "TOKEN=").
bool equals_between_blanks(std::string_view head) noexcept {
  const std::size_t sep = head.find_last_of(":=");
  return sep != std::string_view::npos && head[sep] == '=' && sep > 0 &&
         (head[sep - 1] == ' ' || head[sep - 1] == '\t') && sep + 1 < head.size();
}

// Whether an assignment's key is an attribute of the object at hand ("self.token = ",
// "this.apiKey = "): the line is code.
bool sets_attribute(std::string_view head) noexcept {
  const std::string_view key = unicode::trim(head);
  return key.starts_with("self.") || key.starts_with("this.");
}

// Whether a bare value after "key: " is the type a declaration gives the key, not its value:
// TypeScript's interface fields, Python's annotations, Rust's struct fields ("password: string;",
// "api_key: str", "secret_key: String,", "token: Option<String>,", "token: number = 0;"). A type
// is a known type word or a capitalised name of letters only, with type arguments or "[]"
// perhaps; it ends the line (a capitalised name only with such marks) or is followed by what
// ends a declaration (";", ",", ")", " = ", " | "). Any other word after a colon ("password: hunter2secret" in a config file) is a value,
// and so is a name that looks drawn at random.
bool is_type_annotation(std::string_view text, std::size_t at) noexcept {
  static constexpr std::string_view kTypeWords[] = {
      "str",  "string", "number", "int", "integer", "bool",   "boolean", "bytes", "byte",
      "char", "float",  "double", "any", "unknown", "object", "long",    "uint",  "usize",
      "i32",  "i64",    "u8",     "u32", "u64",     "rune",   "bigint",  "symbol"};
  // A declaration's type is short: a line read further than this is read to no end here.
  constexpr std::size_t kTypeScan = 256;
  const std::size_t line_end = line_end_within(text, at, kTypeScan);
  const bool whole_line = line_end == text.size() || text[line_end] == '\n';
  std::size_t i = at;
  if (i < line_end && text[i] == '&') ++i;
  const std::size_t name_start = i;
  while (i < line_end && is_identifier_byte(text[i])) ++i;
  const std::string_view name = text.substr(name_start, i - name_start);
  if (name.empty() || looks_random(name)) return false;
  const bool type_word = std::any_of(std::begin(kTypeWords), std::end(kTypeWords),
                                     [&](std::string_view w) { return name == w; });
  const bool capitalised = name.front() >= 'A' && name.front() <= 'Z' &&
                           std::all_of(name.begin(), name.end(), [](char c) { return is_alpha(c); });
  if (!type_word && !capitalised) return false;
  // A capitalised word alone at the end of a line is a value as likely as a type ("password:
  // Welcome" in a config file): it counts as a type there only written in camel case
  // ("SecretStr"), with a type's marks or with what follows one.
  bool marked = capitalised && std::any_of(name.begin() + 1, name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (i < line_end && text[i] == '<') {
    marked = true;
    std::size_t depth = 0;
    for (; i < line_end; ++i) {
      if (text[i] == '<') ++depth;
      if (text[i] == '>' && --depth == 0) break;
    }
    if (i == line_end) return false;
    ++i;
  }
  if (text.substr(i, line_end - i).starts_with("[]")) {
    i += 2;
    marked = true;
  }
  if (i < line_end && text[i] == '?') {
    ++i;
    marked = true;
  }
  if (i < line_end && (text[i] == ';' || text[i] == ',' || text[i] == ')')) return true;
  // A declaration quoted in prose or in a list of strings ("api_key: str",) closes its quotes and
  // brackets after the type, and nothing else follows on its line.
  if (i < line_end && (text[i] == '"' || text[i] == '\'')) {
    std::size_t end = i;
    const std::string_view closing = "\"',;.)]} \t\r";
    while (end < line_end && closing.find(text[end]) != std::string_view::npos) ++end;
    if (end == line_end) return whole_line && (type_word || marked);
  }
  // The end of a code span in prose ("`api_key: str`") ends the declaration as a line end does.
  if (i < line_end && text[i] == '`') return type_word || marked;
  std::size_t next = i;
  while (next < line_end && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r')) ++next;
  if (next == line_end) return whole_line && (type_word || marked);
  // So does an escaped line end, in source code held in a string ("class User:\n    password: str\n").
  const std::string_view after = text.substr(next, line_end - next);
  if (after.starts_with("\\n") || after.starts_with("\\r")) return type_word || marked;
  return next > i && (text[next] == '=' || text[next] == '|') && next + 1 < line_end && text[next + 1] == ' ';
}

// Whether a bare value is a number that code starts a variable with rather than a secret: one
// that ends a statement after an "=" with blanks around it ("int token = 0;"; a shell's
// "PASSWORD=123456;" has none) or has at most two digits ("token = -1", "PASSWORD=0"). A longer
// number on its own ("password = 12345678") may be a PIN.
bool is_code_number(std::string_view value, bool spaced_equals) noexcept {
  std::string_view v = value;
  const bool statement_end = spaced_equals && v.ends_with(';');
  while (!v.empty() && (v.back() == ';' || v.back() == ',' || v.back() == ')')) v.remove_suffix(1);
  if (!is_number(v)) return false;
  const std::size_t digits = static_cast<std::size_t>(
      std::count_if(v.begin(), v.end(), [](char c) { return unicode::is_ascii_digit(c); }));
  return statement_end || digits <= 2;
}

// Whether an assignment's key and separator end in a colon with a blank after it ("token: ").
bool colon_then_blank(std::string_view head) noexcept {
  const std::size_t sep = head.find_last_of(":=");
  return sep != std::string_view::npos && head[sep] == ':' && sep + 1 < head.size();
}

bool rewrite_assignment(std::string_view text, const Captures& caps, std::string& out) {
  const Match& whole = caps.whole();
  const std::string_view head = *caps.get(1);
  Match value = *caps.span(2);
  std::string_view after_value;
  const bool quoted = value.text.front() == '"' || value.text.front() == '\'';
  const bool closed = quoted && value.text.size() >= 2 && value.text.back() == value.text.front();
  if (!closed) {
    const std::size_t open = quoted ? 1 : 0;
    const std::string_view bare_part = value.text.substr(open);
    const CutValue cut = quoted ? cut_at_string_end(text, value.start + open, bare_part)
                                : cut_bare_value(text, whole.start, value.start, bare_part);
    value.text = value.text.substr(0, open + cut.value.size());
    value.end = value.start + value.text.size();
    after_value = cut.after;
    // A lookup of the environment names where the secret is kept; an expression of code
    // computes it; a declaration gives the key a type or a number to start with.
    if (cut.value.empty() ||
        (!quoted && (reads_environment(text, value.start) ||
                     is_code_expression(text, value.start, equals_between_blanks(head), sets_attribute(head)) ||
                     (colon_then_blank(head) && is_type_annotation(text, value.start)) ||
                     is_code_number(cut.value, equals_between_blanks(head))))) {
      out.append(caps.str());
      return false;
    }
  }
  const std::size_t sep = head.find_last_of(":=");
  const bool colon = head[sep] == ':';
  std::string_view key = unicode::trim(head.substr(0, sep));
  std::size_t key_start = whole.start + static_cast<std::size_t>(key.data() - head.data());
  if (!key.empty() && (key.front() == '"' || key.front() == '\'')) {
    key.remove_prefix(1);
    ++key_start;
  }
  if (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  const bool spaced = sep + 1 < head.size();
  std::string_view expansion;
  if (!quoted && is_expansion_fallback(text, key_start, colon, spaced, value.text)) {
    expansion = value.text.substr(0, 1);
    value.text.remove_prefix(1);
    ++value.start;
    if (value.text.empty() || value.text.front() == '$' || reads_environment(text, value.start)) {
      out.append(caps.str());
      return false;
    }
  }
  const bool colon_then_digit = colon && !spaced && !value.text.empty() && unicode::is_ascii_digit(value.text.front());
  std::string_view bare = value.text;
  if (quoted) {
    bare.remove_prefix(1);
    if (!bare.empty() && bare.back() == value.text.front()) bare.remove_suffix(1);
  }
  // "search:token:34734", a cache or queue key: the word is one segment of a name joined by
  // colons, and the number after it the next one.
  const bool name_segment = colon_then_digit && key_start > 0 && text[key_start - 1] == ':' && is_ascii_digits(bare);
  if (name_segment || (colon && names_a_file(text, key_start, key, colon_then_digit)) ||
      (colon && !spaced && !quoted && names_an_entry_point(key, bare)) ||
      (colon && spaced && is_conditional_branch(text, key_start)) ||
      is_descriptive_value(key, bare) ||
      (colon && spaced && !quoted &&
       (is_prose(text, value.end, value.text) || is_function_word(value.text))) ||
      (!quoted &&
       (is_flag_word(value.text) || is_metavariable(value.text) || lacks_letter_and_digit(value.text))) ||
      is_request_id_key(key)) {
    out.append(caps.str());
    return false;
  }
  out.append(head);
  out.append(expansion);
  if (quoted) {
    out.push_back(value.text.front());
    out.append("[SEC]");
    if (value.text.size() >= 2 && value.text.back() == value.text.front()) out.push_back(value.text.back());
  } else {
    out.append("[SEC]");
  }
  out.append(after_value);
  return true;
}

// Whether what stands before `start` on its line is nothing but indentation and a short form
// ("-W,"). A listing quoted in a code span of prose ("(`-W, --password   force password prompt`)"):
// what opens the span is no part of it.
// The line is read back from `start` only as far as it decides: to its start or its last
// backtick, or until more than three bytes stand there (no short form then). A line of many flags
// would otherwise be read from its start at each of them. Each step reads twice as far back as
// the one before, so a match pays for the blanks before it at most twice over.
bool opens_option_listing(std::string_view text, std::size_t start) noexcept {
  const auto listing = [](std::string_view before) {
    return before.empty() || (before.size() == 3 && before[0] == '-' &&
                              (is_alpha(before[1]) || unicode::is_ascii_digit(before[1])) && before[2] == ',');
  };
  for (std::size_t limit = 256;; limit *= 2) {
    const std::size_t floor = line_start_within(text, start, limit);
    const bool whole_line = floor == 0 || text[floor - 1] == '\n';
    std::string_view part = text.substr(floor, start - floor);
    const std::size_t tick = part.rfind('`');
    if (tick != std::string_view::npos) part.remove_prefix(tick + 1);
    const std::string_view before = unicode::trim(part);
    // From the line's start or from its last backtick: what the whole line would show.
    if (whole_line || tick != std::string_view::npos) return listing(before);
    // `before` opens with a visible ASCII byte, which no trim passes: trimmed from the line's
    // start, the same part ends where `before` ends and starts no later, so it is no short form
    // either. Otherwise (blanks, or three bytes or fewer after them) the line is read further.
    if (before.size() > 3 && unicode::is_visible_ascii(before.front())) return false;
  }
}

// Whether the secret flag whose match opens at `start`, its name and separator being `head`,
// stands in a program's option listing ("-W, --password           force password prompt",
// "--connect-expired-password" with its description on the next line): the words after it
// describe the option. A command line gives an option its value after "=" or one space, no
// value follows a line end, and a continued command line ("  --password  x \\") has one word
// where a listing has a description.
bool is_option_help(std::string_view text, std::size_t start, std::string_view head) noexcept {
  const std::size_t name_end = head.find_last_not_of(" \t\r\n\v\f") + 1;
  const std::string_view gap = head.substr(name_end);
  if (gap.find('\n') != std::string_view::npos) return true;
  if (gap.size() < 2 || gap.front() == '=') return false;
  // Before the option on its line: nothing but indentation and a short form ("-W,").
  const bool listing_start = opens_option_listing(text, start);
  const std::size_t value_end = text.find_first_of(" \t\n", start + head.size());
  return listing_start && value_end != std::string_view::npos && text[value_end] == ' ' &&
         value_end + 1 < text.size() && is_alpha(text[value_end + 1]);
}

// Whether the flag, its name and separator being `head`, switches the use of a secret on or off
// ("--disabled-password", "--no-password", "--ask-password", "--allow-empty-password"): such a
// flag takes no value, so the word after it is the next option or prose. A value given with "="
// is still a value.
bool is_secret_switch(std::string_view head) noexcept {
  if (head.find('=') != std::string_view::npos) return false;
  std::string_view name = head.substr(0, head.find_first_of(" \t\r\n\v\f"));
  if (name.starts_with("--")) name.remove_prefix(2);
  static constexpr std::string_view kSwitchWords[] = {"no",   "disabled", "disable", "ask",   "prompt",
                                                      "skip", "without",  "empty",   "expired"};
  // The words before the last one, which is the secret word.
  while (true) {
    const std::size_t sep = name.find_first_of("-_");
    if (sep == std::string_view::npos) return false;
    const std::string_view word = name.substr(0, sep);
    for (const std::string_view w : kSwitchWords) {
      if (equals_ci(word, w)) return true;
    }
    name.remove_prefix(sep + 1);
  }
}

bool rewrite_secret_flag(std::string_view text, const Captures& caps, std::string& out) {
  const std::string_view head = *caps.get(1);
  const Match written = *caps.span(2);
  const auto [value, after_value] = cut_bare_value(text, caps.whole().start, written.start, written.text);
  // A word of the sentence after a flag named in prose ("--requirepass takes its value") is set
  // apart by a blank; "--password=and" gives the value on purpose.
  const bool blank_before = !head.empty() && head.back() != '=' && head.back() != '"' && head.back() != '\'';
  if (value.empty() || is_option_help(text, caps.whole().start, head) || is_metavariable(value) ||
      is_secret_switch(head) || reads_environment(text, written.start) ||
      (blank_before && is_function_word(value)) || lacks_letter_and_digit(value)) {
    out.append(caps.str());
    return false;
  }
  out.append(head);
  out.append("[SEC]");
  out.append(after_value);
  return true;
}

// A language-model service's key assigned; the key's name and separator stay.
bool rewrite_llm_key(std::string_view text, const Captures& caps, std::string& out) {
  const Match written = *caps.span(2);
  const CutValue cut = cut_at_string_end(text, written.start, written.text);
  const bool quoted =
      written.start > 0 && (text[written.start - 1] == '"' || text[written.start - 1] == '\'');
  if (cut.value.empty() || reads_environment(text, written.start) ||
      (!quoted && (is_code_expression(text, written.start, equals_between_blanks(*caps.get(1)),
                                      sets_attribute(*caps.get(1))) ||
                   (colon_then_blank(*caps.get(1)) && is_type_annotation(text, written.start))))) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.append("[LLMKEY]");
  out.append(cut.after);
  return true;
}

// A value written in place of a real one: a stand-in, a flag word, a variable ("$MYSQL_PWD") or
// an earlier placeholder.
bool is_stand_in(std::string_view value) noexcept {
  return value.empty() || value.front() == '$' || value.front() == '%' || is_placeholder(value) ||
         is_flag_word(value) || is_metavariable(value);
}

// Whether the clause at `at` belongs to a statement that creates or changes a user or role:
// "CREATE USER", "CREATE OR REPLACE USER", "ALTER USER", "CREATE ROLE", "ALTER ROLE" or "GRANT"
// before it, with no ";" between, on its line or on the lines of the statement before it (one
// option a line: "CREATE ROLE app\n  LOGIN\n  PASSWORD 'pw';"), up to a blank line. The words
// of the clause alone may be prose ("the row identified by 'id'").
bool in_user_statement(std::string_view text, std::size_t at) noexcept {
  // A statement written one option a line has a handful of lines.
  constexpr std::size_t kStatementLines = 16;
  const Regex& statement =
      VT_REGEX(R"((?i)\b(?:(?:CREATE|ALTER)(?:[ \t]+OR[ \t]+REPLACE)?[ \t]+(?:USER|ROLE)|GRANT)\b)");
  // Each line is read back this far at most: a statement's head stands near its clause, and a
  // long line of many clauses must not be read whole at each of them.
  constexpr std::size_t kStatementScan = 4096;
  const auto starts_line = [&](std::size_t from) { return from == 0 || text[from - 1] == '\n'; };
  std::size_t from = line_start_within(text, at, kStatementScan);
  std::string_view before = text.substr(from, at - from);
  for (std::size_t lines = 0;; ++lines) {
    if (const std::size_t end = before.rfind(';'); end != std::string_view::npos)
      return statement.find(before.substr(end + 1)).has_value();
    if (statement.find(before)) return true;
    if (from == 0 || !starts_line(from) || lines == kStatementLines) return false;
    const std::size_t previous = line_start_within(text, from - 1, kStatementScan);
    before = text.substr(previous, from - 1 - previous);
    from = previous;
    if (unicode::trim(before).empty()) return false;
  }
}

// The stored form of a password, which the server keeps in place of it: MySQL's
// "*6BB4837EB743...", PostgreSQL's "SCRAM-SHA-256$4096:salt$key:key" and "md5" with 32 hex
// digits (pg_dumpall writes these). It opens no account by itself and names the user's entry.
bool is_password_hash(std::string_view v) noexcept {
  const auto hex = [](std::string_view h, std::size_t n) {
    return h.size() == n && std::all_of(h.begin(), h.end(), is_hex_digit);
  };
  return (v.starts_with('*') && hex(v.substr(1), 40)) || (v.starts_with("md5") && hex(v.substr(3), 32)) ||
         v.starts_with("SCRAM-SHA-256$");
}

// A user's password in such a statement; its quotes and what follows stay. A stand-in stays
// too: a variable, a format's slot ('%s'), a template ('{{ db_password }}'), stars, question
// marks or an ellipsis ('...', which prose that names the clause writes); and so does the stored
// form of a password.
bool rewrite_sql_password(std::string_view text, const Captures& caps, std::string& out) {
  const std::string_view value = *caps.get(2);
  const std::string_view inner = value.substr(1, value.size() - 2);
  const bool stars = inner.find_first_not_of("*?.") == std::string_view::npos || inner == "\u2026";
  if (stars || is_stand_in(inner) || inner.starts_with("{{") || is_password_hash(inner) ||
      !in_user_statement(text, caps.whole().start)) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.push_back(value.front());
  out.append("[SEC]");
  out.push_back(value.back());
  return true;
}

bool rewrite_authorization(std::string_view, const Captures& caps, std::string& out) {
  const std::string_view value = *caps.get(3);
  if (is_flag_word(value)) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.append(equals_ci(*caps.get(2), "bearer") ? "[BEARER]" : "[SEC]");
  return true;
}

struct ServiceKind {
  std::string_view prefix;
  std::string_view placeholder;
  std::size_t fixed_length;  // of the whole token; 0: any length the expression allows
};

// By prefix; the first that the token starts with names it.
constexpr ServiceKind kServiceKinds[] = {
    {"xox", "[SLACK]", 0},           {"hooks.", "[SLACK]", 0},  {"sk_", "[STRIPE]", 0},
    {"rk_", "[STRIPE]", 0},          {"AIza", "[GOOGLE]", 39},  {"npm_", "[NPMTOK]", 40},
    {"pypi-", "[PYPI]", 0},          {"sk-", "[LLMKEY]", 0},    {"SG.", "[SENDGRID]", 69},
    {"SK", "[TWILIO]", 34},          {"AC", "[TWILIO]", 34},    {"hv", "[VAULT]", 0},
};

// A body drawn at random holds digits among its letters; a name ("sk-learn-estimators",
// "sk_test_helpersSuite") has none.
bool holds_digit_and_letter(std::string_view body) noexcept {
  return std::any_of(body.begin(), body.end(), [](char c) { return unicode::is_ascii_digit(c); }) &&
         std::any_of(body.begin(), body.end(), is_alpha);
}

bool rewrite_service_token(std::string_view text, const Captures& caps, std::string& out) {
  const Match& whole = caps.whole();
  const std::string_view token = whole.text;
  const ServiceKind* kind = nullptr;
  for (const ServiceKind& k : kServiceKinds) {
    if (token.starts_with(k.prefix)) {
      kind = &k;
      break;
    }
  }
  bool proven = kind != nullptr;
  if (proven && kind->fixed_length != 0) {
    // A body of fixed length ends there: a longer word is something else.
    const char next = whole.end < text.size() ? text[whole.end] : ' ';
    proven = token.size() == kind->fixed_length && !is_alnum(next) && next != '_' && next != '-';
  }
  if (proven && kind->placeholder == "[LLMKEY]") {
    // "sk-" and a body of letters and digits only (the older keys, DeepSeek's), or a known kind
    // ("sk-proj-", "sk-ant-api03-") with a long body.
    // A name with dashes ("sk-payment-gateway-7f9c8d6b5-x2x4z") is neither.
    const std::string_view body = token.substr(3);
    const bool plain = std::all_of(body.begin(), body.end(), is_alnum);
    const bool known = body.starts_with("proj-") || body.starts_with("ant-") || body.starts_with("svcacct-") ||
                       body.starts_with("admin-");
    proven = (plain || known) && body.size() >= 32 && holds_digit_and_letter(body);
  } else if (proven && kind->placeholder != "[SLACK]") {
    proven = holds_digit_and_letter(token.substr(kind->prefix.size()));
  } else if (proven && kind->prefix == "xox") {
    // The body opens with the team's or app's number.
    const std::string_view body = token.substr(5);
    proven = body.size() >= 20 && unicode::is_ascii_digit(body.front()) && holds_digit_and_letter(body);
  }
  if (!proven) {
    out.append(token);
    return false;
  }
  if (kind->prefix == "hooks.") {
    out.append("hooks.slack.com/services/");
  }
  out.append(kind->placeholder);
  return true;
}

// A value quoted or bare; the quote is kept around the placeholder.
void append_redacted_value(std::string_view value, std::string_view placeholder, std::string& out) {
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
    out.push_back(value.front());
    out.append(placeholder);
    out.push_back(value.back());
  } else {
    out.append(placeholder);
  }
}

std::string_view unquoted(std::string_view value) noexcept {
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// A .netrc password ends its line or is followed by another entry word.
bool rewrite_netrc(std::string_view text, const Captures& caps, std::string& out) {
  const Match value = *caps.span(2);
  std::size_t i = value.end;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  bool entry_ends = i >= text.size() || text[i] == '\n';
  for (std::string_view w : {"machine ", "login ", "account ", "macdef ", "default"}) {
    entry_ends = entry_ends || text.substr(i).starts_with(w);
  }
  if (!entry_ends || is_stand_in(value.text)) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.append("[SEC]");
  return true;
}

bool rewrite_command_password(std::string_view text, const Captures& caps, std::string& out) {
  const Match written = *caps.span(2);
  const bool quoted = written.text.front() == '\'' || written.text.front() == '"';
  const auto [value, after_value] =
      quoted ? CutValue{written.text, {}}
             : cut_bare_value(text, caps.whole().start, written.start, written.text);
  // Prose that names the options ("redis-cli takes after -a or --pass", "sshpass -p, MYSQL_PWD")
  // gives them a word of its sentence or its punctuation; a password glued to "-p" is one.
  const std::string_view head = *caps.get(1);
  const bool blank_before = !head.empty() && (head.back() == ' ' || head.back() == '\t');
  if (value.empty() || is_stand_in(unquoted(value)) ||
      (!quoted && ((blank_before && is_function_word(value)) || lacks_letter_and_digit(value)))) {
    out.append(caps.str());
    return false;
  }
  out.append(head);
  append_redacted_value(value, "[SEC]", out);
  out.append(after_value);
  return true;
}

// A password line of redis.conf; the directive, the quotes and the blanks after the value stay.
// A stand-in or a template ("${REDIS_PASSWORD}", "{{ redis_password }}", "<password>") stays
// whole, and so does the empty password that turns authentication off.
bool rewrite_redis_directive(std::string_view, const Captures& caps, std::string& out) {
  const Match value = *caps.span(2);
  const std::string_view inner = unquoted(value.text);
  if (is_stand_in(inner) || inner.starts_with("{{")) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  append_redacted_value(value.text, "[SEC]", out);
  out.append(caps.str().substr(value.end - caps.whole().start));
  return true;
}

int base64_digit(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Whether base64 text decodes to "user:password": printable bytes with a ":" after the first.
bool decodes_to_user_password(std::string_view b64) noexcept {
  while (!b64.empty() && b64.back() == '=') b64.remove_suffix(1);
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t n = 0;
  bool colon = false;
  for (char c : b64) {
    const int d = base64_digit(c);
    if (d < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      const auto byte = static_cast<unsigned char>((bits >> held) & 0xFF);
      if (byte < 0x20 || byte == 0x7F) return false;
      colon = colon || (byte == ':' && n > 0);
      ++n;
    }
  }
  return colon;
}

bool rewrite_docker_auth(std::string_view, const Captures& caps, std::string& out) {
  if (!decodes_to_user_password(*caps.get(2))) {
    out.append(caps.str());
    return false;
  }
  out.append(*caps.get(1));
  out.append("[SEC]\"");
  return true;
}

// The values of a Secret's data block: "  key: value" keeps its key, a line of a multi-line value
// keeps its indentation only.
bool redact_data_block(std::string_view block, std::string& out) {
  std::size_t base_indent = std::string_view::npos;
  bool replaced = false;
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t nl = block.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? block.size() : nl;
    const std::string_view line = block.substr(pos, line_end - pos);
    const std::size_t indent = line.find_first_not_of(" \t\r");
    if (base_indent == std::string_view::npos) base_indent = indent;
    const std::string_view body = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
    const std::size_t colon = body.find(": ");
    if (indent == base_indent && colon != std::string_view::npos) {
      const std::string_view value = unicode::trim(body.substr(colon + 2));
      if (!value.empty() && value != "|" && value != ">" && value != "|-" && value != ">-" && !is_placeholder(value)) {
        out.append(line.substr(0, indent + colon + 2));
        out.append("[SEC]");
        replaced = true;
      } else {
        out.append(line);
      }
    } else if (indent != std::string_view::npos && indent > base_indent && !is_placeholder(body)) {
      out.append(line.substr(0, indent));
      out.append("[SEC]");
      replaced = true;
    } else {
      out.append(line);
    }
    if (nl != std::string_view::npos) out.push_back('\n');
    pos = line_end + 1;
  }
  return replaced;
}

// The "data" and "stringData" blocks of every mapping that also holds "kind: Secret": a manifest,
// or an item of a list ("kubectl get secrets -o yaml"). One pass over the lines follows the
// mappings by their columns (a "- " mark opens a new one), so the cost stays linear however many
// blocks and mappings there are.
bool redact_secret_data(std::string_view text, std::string& out) {
  struct Block {
    std::size_t mapping;
    std::size_t column;
    std::size_t start;  // first byte after the "data:" line
    std::size_t end = std::string_view::npos;
  };
  std::vector<Block> blocks;
  std::vector<bool> is_secret;
  std::vector<std::pair<std::size_t, std::size_t>> open;  // (column, mapping) from the outside in
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, line_end - pos);
    const std::size_t next = line_end + 1;
    const std::size_t indent = line.find_first_not_of(" \t");
    std::size_t col = indent;
    bool item = false;
    while (col != std::string_view::npos && line.substr(col).starts_with("- ")) {
      item = true;
      col = line.find_first_not_of(' ', col + 2);
    }
    const std::string_view rest = col == std::string_view::npos ? std::string_view() : unicode::trim(line.substr(col));
    if (rest.empty() || rest.front() == '#') {
      pos = next;
      continue;
    }
    const bool in_block = !blocks.empty() && blocks.back().end == std::string_view::npos;
    if (in_block && indent <= blocks.back().column) blocks.back().end = pos;
    if (indent == 0 && (rest.starts_with("---") || rest.starts_with("..."))) {
      open.clear();
      pos = next;
      continue;
    }
    while (!open.empty() && (open.back().first > col || (item && open.back().first == col))) open.pop_back();
    if (open.empty() || open.back().first < col) {
      open.emplace_back(col, is_secret.size());
      is_secret.push_back(false);
    }
    const std::size_t mapping = open.back().second;
    if (rest == "kind: Secret") is_secret[mapping] = true;
    const bool still_in_block = !blocks.empty() && blocks.back().end == std::string_view::npos;
    if (!still_in_block && (rest == "data:" || rest == "stringData:"))
      blocks.push_back({mapping, col, std::min(next, text.size())});
    pos = next;
  }
  bool replaced = false;
  std::size_t copied = 0;
  for (Block& b : blocks) {
    if (b.end == std::string_view::npos) b.end = text.size();
    if (!is_secret[b.mapping] || b.end <= b.start) continue;
    std::string rewritten;
    if (!redact_data_block(text.substr(b.start, b.end - b.start), rewritten)) continue;
    out.append(text.substr(copied, b.start - copied));
    out.append(rewritten);
    copied = b.end;
    replaced = true;
  }
  if (replaced) out.append(text.substr(copied));
  return replaced;
}

// Of openssl's text form of a private key, the fields that hold its private numbers: RSA's
// private exponent, primes, their exponents and coefficients ("prime3", "exponent3",
// "coefficient2" for a key of more primes), "priv" of EC, DSA, Ed25519 and X25519 keys and
// "private-key" of DH keys. The modulus, the public exponent, "pub", "public-key" and a group's
// parameters are public.
bool is_private_number_field(std::string_view name) noexcept {
  if (name == "privateExponent" || name == "priv" || name == "private-key" || name == "coefficient")
    return true;
  for (const std::string_view stem : {"prime", "exponent", "coefficient"}) {
    if (name.size() > stem.size() && name.starts_with(stem) && is_ascii_digits(name.substr(stem.size())))
      return true;
  }
  return false;
}

// A line without the blanks and the carriage return at its end.
std::string_view without_line_end(std::string_view line) noexcept {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// A line of a number's bytes in hex, "    00:c6:4e:b3:...:77:" or "    db:33", indented deeper
// than the head of the key.
bool is_hex_bytes_line(std::string_view line, std::size_t head_indent) noexcept {
  const std::size_t indent = line.find_first_not_of(" \t");
  if (indent == std::string_view::npos || indent <= head_indent) return false;
  const std::string_view bytes = without_line_end(line.substr(indent));
  if (bytes.empty()) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    if (i + 2 > bytes.size() || !is_hex_digit(bytes[i]) || !is_hex_digit(bytes[i + 1])) return false;
    if (i + 2 < bytes.size() && bytes[i + 2] != ':') return false;
  }
  return true;
}

// openssl's text form of a private key: under its head, each field at the head's indentation
// ("modulus:", "publicExponent: 65537 (0x10001)", "prime1:") and the lines of hex bytes of its
// number below it. The bytes of each private number become one "[PK]" at their indentation
// (a small number written on the field's line, as a toy key has it, likewise); the field names
// and the public numbers stay. The form ends at the first line that is neither.
bool redact_key_text(std::string_view text, std::string& out) {
  const Regex& head = builtin_detectors_impl()[kKeyText];
  bool replaced = false;
  std::size_t copied = 0;
  std::size_t from = 0;
  const auto line_end_at = [&](std::size_t at) { return std::min(text.find('\n', at), text.size()); };
  while (const std::optional<Captures> m = head.captures(text, from)) {
    const std::size_t head_indent = m->get(1)->size();
    std::size_t pos = std::min(line_end_at(m->whole().end) + 1, text.size());
    while (pos < text.size()) {
      const std::size_t end = line_end_at(pos);
      const std::string_view line = text.substr(pos, end - pos);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon <= head_indent ||
          line.find_first_not_of(" \t") != head_indent || !is_alpha(line[head_indent]))
        break;
      const std::string_view name = line.substr(head_indent, colon - head_indent);
      if (!std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == ' ' || c == '-'; }))
        break;
      const bool secret = is_private_number_field(name);
      const std::string_view inline_value = unicode::trim(line.substr(colon + 1));
      if (secret && !inline_value.empty()) {
        const std::size_t value_start = pos + static_cast<std::size_t>(inline_value.data() - line.data());
        out.append(text.substr(copied, value_start - copied));
        out.append("[PK]");
        copied = value_start + inline_value.size();
        replaced = true;
      }
      pos = std::min(end + 1, text.size());
      std::size_t bytes_start = std::string_view::npos;
      std::size_t bytes_end = 0;
      while (pos < text.size()) {
        const std::size_t e = line_end_at(pos);
        const std::string_view bytes_line = text.substr(pos, e - pos);
        if (!is_hex_bytes_line(bytes_line, head_indent)) break;
        if (bytes_start == std::string_view::npos) bytes_start = pos + bytes_line.find_first_not_of(" \t");
        bytes_end = pos + without_line_end(bytes_line).size();
        pos = std::min(e + 1, text.size());
      }
      if (secret && bytes_start != std::string_view::npos) {
        out.append(text.substr(copied, bytes_start - copied));
        out.append("[PK]");
        copied = bytes_end;
        replaced = true;
      }
    }
    from = std::max(pos, m->whole().end);
  }
  if (replaced) out.append(text.substr(copied));
  return replaced;
}

// Whether the name of a name and value pair names a credential.
bool names_a_secret(std::string_view name) noexcept {
  return contains_any_ascii_ci(name, {"token", "secret", "password", "apikey", "api_key", "api-key",
                                      "authorization", "privatekey", "private_key", "private-key"}) ||
         (name.size() >= 4 && equals_ci(name.substr(name.size() - 4), "_pwd"));
}

// A name and value pair: group 1 runs up to the value, group 2 is the name, group 3 the value
// (quoted or bare); what the match holds after the value (a closing quote) is kept.
bool rewrite_named_value(std::string_view, const Captures& caps, std::string& out) {
  const std::string_view head = *caps.get(1);
  const std::string_view name = *caps.get(2);
  std::string_view value = *caps.get(3);
  std::string_view after = caps.str().substr(head.size() + value.size());
  std::string_view quote;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    quote = value.substr(0, 1);
    value = value.substr(1, value.size() - 2);
  } else if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos) {
    // A YAML comment after a bare value.
    after = caps.str().substr(head.size() + comment);
    value = value.substr(0, comment);
  }
  const std::size_t last = value.find_last_not_of(" \t\r");
  const std::size_t value_end = last == std::string_view::npos ? 0 : last + 1;
  const std::string_view trailing = value.substr(value_end);
  value = value.substr(0, value_end);
  // An authorization value keeps its scheme word.
  std::string_view scheme;
  const std::size_t space = value.find(' ');
  if (space != std::string_view::npos && space > 0 &&
      std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(space), is_alpha)) {
    scheme = value.substr(0, space + 1);
    value.remove_prefix(space + 1);
  }
  if (!names_a_secret(name) || is_stand_in(value) || is_descriptive_value(name, value) ||
      value.find(' ') != std::string_view::npos) {
    out.append(caps.str());
    return false;
  }
  out.append(head);
  out.append(quote);
  out.append(scheme);
  out.append(equals_ci(scheme, "bearer ") ? "[BEARER]" : "[SEC]");
  out.append(quote);
  out.append(trailing);
  out.append(after);
  return true;
}

bool rewrite_xml_element(std::string_view, const Captures& caps, std::string& out) {
  const std::string_view name = *caps.get(1);
  const std::string_view value = unicode::trim(*caps.get(2));
  if (name != *caps.get(3) || is_stand_in(value) || is_descriptive_value(name, value) ||
      value.find(' ') != std::string_view::npos) {
    out.append(caps.str());
    return false;
  }
  out.push_back('<');
  out.append(name);
  out.append(">[SEC]</");
  out.append(name);
  out.push_back('>');
  return true;
}

// A step that reads the text as a whole: writes the redacted text to `out` and says whether
// anything was replaced.
using Pass = bool (*)(std::string_view text, std::string& out);

struct Step {
  Detector detector;
  std::string_view replacement;  // used when there is no rewrite
  Rewrite rewrite = nullptr;
  Pass pass = nullptr;  // runs where the detector's expression finds a match
};

// The order of the replacements: an earlier placeholder shields its text from later detectors
// (a key block is gone before anything else looks at it; "[AWSKEY]" no longer reads as a value).
constexpr std::array<Step, kSecretDetectorCount> kSteps = {{
    {kPrivateKeyBlock, "[PK]"},
    {kKeyText, {}, nullptr, redact_key_text},
    {kAwsSecretKey, "${1}[AWSKEY]"},
    {kAwsAccessKeyId, "[AWSID]"},
    {kGithubToken, "[GHTOK]"},
    {kGitlabToken, "[GLTOK]"},
    {kServiceToken, {}, rewrite_service_token},
    {kAzureKey, "${1}[AZURE]"},
    {kBearerToken, {}, rewrite_authorization},
    {kJsonWebToken, "[JWT]"},
    {kAwsPrompt, "${1}[AWSKEY]"},
    {kJdbcThin, "${1}[DBCRED]@"},
    {kDockerAuth, {}, rewrite_docker_auth},
    {kKubeKeyData, "${1}[PK]"},
    {kKubeSecretData, {}, nullptr, redact_secret_data},
    {kNamedValue, {}, rewrite_named_value},
    {kYamlNamedValue, {}, rewrite_named_value},
    {kXmlElement, {}, rewrite_xml_element},
    {kNetrcPassword, {}, rewrite_netrc},
    {kCommandPassword, {}, rewrite_command_password},
    {kSqlPassword, {}, rewrite_sql_password},
    {kRedisDirective, {}, rewrite_redis_directive},
    {kUrlCredential, {}, rewrite_url_credential},
    {kUserFlag, {}, rewrite_user_option},
    {kLlmApiKey, {}, rewrite_llm_key},
    {kGenericSecret, {}, rewrite_assignment},
    {kSecretFlag, {}, rewrite_secret_flag},
}};

struct LegendRow {
  std::string_view placeholder;
  std::string_view name;
};

constexpr std::array<LegendRow, 20> kLegend = {{
    {"[UR]", "user-rule-redaction"},
    {"[SEC]", "secret-redaction"},
    {"[LLMKEY]", "llm-api-key-redaction"},
    {"[AWSKEY]", "aws-secret-key-redaction"},
    {"[AWSID]", "aws-access-key-id-redaction"},
    {"[GHTOK]", "github-token-redaction"},
    {"[GLTOK]", "gitlab-token-redaction"},
    {"[SLACK]", "slack-token-redaction"},
    {"[STRIPE]", "stripe-key-redaction"},
    {"[GOOGLE]", "google-api-key-redaction"},
    {"[NPMTOK]", "npm-token-redaction"},
    {"[PYPI]", "pypi-token-redaction"},
    {"[SENDGRID]", "sendgrid-key-redaction"},
    {"[TWILIO]", "twilio-key-redaction"},
    {"[VAULT]", "vault-token-redaction"},
    {"[AZURE]", "azure-key-redaction"},
    {"[BEARER]", "bearer-token-redaction"},
    {"[JWT]", "jwt-redaction"},
    {"[DBCRED]", "db-credential-redaction"},
    {"[PK]", "private-key-redaction"},
}};

constexpr std::size_t kLegendThreshold = 3;

constexpr std::uint32_t bit(Detector d) { return 1u << d; }
constexpr std::uint32_t kAllDetectors = (1u << kSecretDetectorCount) - 1;
// A name and value pair is taken only when its name holds a key word or "authorization": the
// literals of those words stand for the pairs too (the names "name" and "value" alone would
// stop the scan in every JSON document).
constexpr std::uint32_t kNamedValueDetectors = bit(kNamedValue) | bit(kYamlNamedValue);
constexpr std::uint32_t kKeyWordDetectors =
    bit(kLlmApiKey) | bit(kGenericSecret) | bit(kSecretFlag) | bit(kXmlElement) | kNamedValueDetectors;
constexpr std::uint32_t kSecretWordDetectors =
    bit(kGenericSecret) | bit(kSecretFlag) | bit(kXmlElement) | kNamedValueDetectors;
// Not a detector: set by the scan where every key word that the generic assignment could take
// names a file's location, which its rewrite leaves as written (file_location_follows). A build
// log names such files ("src/auth/token_cache.cc:12:5: warning") on nearly every diagnostic, and
// the expression costs far more than the scan. The proof reads the text the scan read, so the
// step is passed over only while no step before it has changed the text.
constexpr std::uint32_t kFileLocationAssignment = 1u << 31;
static_assert(kSecretDetectorCount < 31, "the scan's own bit stays clear of the detectors'");

// Of a literal's detectors, those that its surroundings at [start, end) still allow.
using Verify = std::uint32_t (*)(std::string_view text, std::size_t start, std::size_t end,
                                 std::string_view word);
std::uint32_t key_word_detectors(std::string_view text, std::size_t start, std::size_t end,
                                 std::string_view word);
std::uint32_t url_credential_detectors(std::string_view text, std::size_t start, std::size_t end,
                                       std::string_view);
std::uint32_t user_option_detectors(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view);

// A literal that every match of its detectors contains, and two neighbouring bytes of it that
// the scan looks for first. The pairs are rare in ordinary text, so the scan seldom stops; where
// it does, the whole literal is compared. (The key words share "ke", which would stop the scan
// at every "make" and "like": each has a rarer pair of its own.)
struct Literal {
  std::string_view text;
  std::size_t pair_at;  // offset of the pair in the literal
  bool any_case;        // ASCII letters compared without case (the detector is case-insensitive)
  std::uint32_t detectors;
  Verify verify = nullptr;  // none: the literal alone names its detectors
};

std::uint32_t random_token_detectors(std::string_view text, std::size_t start, std::size_t end,
                                     std::string_view word);
std::uint32_t authorization_detectors(std::string_view text, std::size_t start, std::size_t end, std::string_view);
std::uint32_t sas_signature_detectors(std::string_view text, std::size_t start, std::size_t end,
                                      std::string_view);
std::uint32_t redis_directive_detectors(std::string_view text, std::size_t start, std::size_t end,
                                        std::string_view);
std::uint32_t requirepass_detectors(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view word);

constexpr std::array<Literal, 56> kLiterals = {{
    {"AKIA", 0, false, bit(kAwsAccessKeyId)},
    {"ASIA", 1, false, bit(kAwsAccessKeyId)},  // by "SI": "AS" opens many capital words
    {"secret", 2, true, bit(kAwsSecretKey) | bit(kAwsPrompt) | kSecretWordDetectors, key_word_detectors},
    {"ghp_", 0, false, bit(kGithubToken)},
    {"gho_", 0, false, bit(kGithubToken)},
    {"ghu_", 0, false, bit(kGithubToken)},
    {"ghs_", 0, false, bit(kGithubToken)},
    {"ghr_", 0, false, bit(kGithubToken)},
    {"github_pat_", 5, false, bit(kGithubToken)},
    {"glpat-", 1, false, bit(kGitlabToken)},
    {"bearer", 0, true, bit(kBearerToken)},
    {"eyJ", 1, false, bit(kJsonWebToken)},
    {"PRIVATE KEY", 3, false, bit(kPrivateKeyBlock)},
    {"://", 0, false, bit(kUrlCredential), url_credential_detectors},
    {"-u", 0, false, bit(kUserFlag), user_option_detectors},
    {"token", 1, true, kKeyWordDetectors, key_word_detectors},
    {"apikey", 2, true, kKeyWordDetectors, key_word_detectors},
    {"api_key", 3, true, kKeyWordDetectors, key_word_detectors},
    {"api-key", 3, true, kKeyWordDetectors, key_word_detectors},
    {"password", 3, true, bit(kNetrcPassword) | bit(kSqlPassword) | kSecretWordDetectors, key_word_detectors},
    {"privatekey", 6, true, kSecretWordDetectors, key_word_detectors},
    {"private_key", 7, true, kSecretWordDetectors, key_word_detectors},
    {"private-key", 7, true, kSecretWordDetectors, key_word_detectors},
    {"requirepass", 1, true, bit(kSecretFlag) | bit(kRedisDirective), requirepass_detectors},
    {"masterauth", 6, true, bit(kRedisDirective), redis_directive_detectors},
    // A header name and a variable name are written in one case or with a capital first
    // ("Authorization", "MYSQL_PWD"): two literals of one case each set two pairs where one
    // literal of any case would set four.
    {"_pwd", 1, false, kSecretWordDetectors, key_word_detectors},
    {"_PWD", 1, false, kSecretWordDetectors, key_word_detectors},
    {"uthorization", 5, false, bit(kBearerToken) | kNamedValueDetectors, authorization_detectors},
    {"UTHORIZATION", 5, false, bit(kBearerToken) | kNamedValueDetectors, authorization_detectors},
    // Service tokens: the rarer prefixes alone, the common pairs only before a token's body.
    {"xox", 0, false, bit(kServiceToken)},
    {"hooks.slack", 2, false, bit(kServiceToken)},  // by "ok", a pair "token" sets already
    {"k_live_", 0, false, bit(kServiceToken)},
    {"k_test_", 0, false, bit(kServiceToken)},
    {"AIza", 0, false, bit(kServiceToken)},
    {"npm_", 1, false, bit(kServiceToken)},
    {"pypi-AgE", 5, false, bit(kServiceToken)},
    {"sk-", 0, false, bit(kServiceToken), random_token_detectors},
    {"SG.", 1, false, bit(kServiceToken)},
    {"SK", 0, false, bit(kServiceToken), random_token_detectors},
    {"AC", 0, false, bit(kServiceToken), random_token_detectors},
    {"hvs.", 0, false, bit(kServiceToken)},
    {"hvb.", 0, false, bit(kServiceToken)},
    {"hvr.", 0, false, bit(kServiceToken)},
    {"accountkey=", 9, true, bit(kAzureKey)},
    {"sharedaccesskey=", 14, true, bit(kAzureKey)},
    {"sig=", 2, false, bit(kAzureKey), sas_signature_detectors},
    {"mysql", 2, false, bit(kCommandPassword)},
    {"mariadb", 5, false, bit(kCommandPassword)},
    {"sshpass", 2, false, bit(kCommandPassword)},
    {"redis-cli", 4, false, bit(kCommandPassword)},
    {":thin:", 0, true, bit(kJdbcThin)},
    // By "au", a pair "masterauth" sets already: a pair that ends with a quote would stop the scan
    // at the end of every string of a JSON document.
    {"\"auth\"", 1, false, bit(kDockerAuth)},
    {"client-key-data", 9, false, bit(kKubeKeyData)},
    {"identified", 7, true, bit(kSqlPassword)},
    // By "-K", seldom written.
    {"Private-Key:", 7, false, bit(kKeyText)},
    // By the pair of the key word "secret", which costs the scan nothing more.
    {"kind: Secret", 8, false, bit(kKubeSecretData)},
}};

// The two bytes as a 16-bit load at the first of them reads them.
std::size_t pair_index(unsigned char a, unsigned char b) {
  const unsigned char two[2] = {a, b};
  std::uint16_t v;
  std::memcpy(&v, two, sizeof v);
  return v;
}

// The pair tables: one byte per byte pair (64 KiB, read for every byte; only the pairs that
// occur in the text are ever touched), set for the pair of each literal, in every case for
// literals compared without case: 1 + the row of `literals` that names the literals anchored at
// that pair (read only where the pair is set). The rows are few, and built where the whole
// table of 65536 rows would cost the first call more than the scans after it.
struct PairTables {
  std::vector<std::uint8_t> hit = std::vector<std::uint8_t>(65536, 0);
  std::vector<std::uint64_t> literals;
  // The pairs of `hit` once more, for a first look at sixteen positions at a time.
  PairFilter filter;
};

const PairTables& SECRET_PAIRS() {
  // At most four cases of each literal's pair: rows fit in the byte of `hit`.
  static_assert(kLiterals.size() * 4 < 256, "a row of the pair table per set pair");
  static const PairTables tables = [] {
    PairTables t;
    auto cases = [](unsigned char c, bool any_case) {
      std::array<unsigned char, 2> v{c, c};
      if (any_case && c >= 'a' && c <= 'z') v[1] = static_cast<unsigned char>(c - 32);
      return v;
    };
    std::vector<std::uint16_t> keys;
    for (std::size_t k = 0; k < kLiterals.size(); ++k) {
      const Literal& l = kLiterals[k];
      const auto a = static_cast<unsigned char>(l.text[l.pair_at]);
      const auto b = static_cast<unsigned char>(l.text[l.pair_at + 1]);
      for (unsigned char x : cases(a, l.any_case)) {
        for (unsigned char y : cases(b, l.any_case)) {
          const std::size_t i = pair_index(x, y);
          if (t.hit[i] == 0) {
            t.literals.push_back(0);
            t.hit[i] = static_cast<std::uint8_t>(t.literals.size());
            keys.push_back(static_cast<std::uint16_t>(i));
          }
          t.literals[t.hit[i] - 1] |= std::uint64_t{1} << k;
        }
      }
    }
    // In the order of the pairs' values, as the filter has always been given them.
    std::sort(keys.begin(), keys.end());
    t.filter = PairFilter(keys);
    return t;
  }();
  return tables;
}

bool ci_at(std::string_view text, std::size_t pos, std::string_view lower) noexcept {
  if (pos > text.size() || text.size() - pos < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (unicode::ascii_lower(text[pos + i]) != lower[i]) return false;
  }
  return true;
}
bool ci_before(std::string_view text, std::size_t end, std::string_view lower) noexcept {
  return end >= lower.size() && ci_at(text, end - lower.size(), lower);
}
// [A-Za-z0-9_.-], the characters of a key name.
bool is_name_byte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}
// A byte that may belong to white space: ASCII white space or any byte of a multi-byte
// character (a superset of the Unicode White_Space set that \s stands for).
constexpr bool maybe_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; }

// How far the literal scan follows a key name or an option's value from the literal it found.
// Every occurrence of a literal is looked at, so an unbounded look would make a long run of them
// ("tokentoken...", "-ua-ua...") cost the square of its length; a key name or user name longer
// than this is nothing anyone writes.
constexpr std::size_t kMaxNameScan = 256;

// What may follow a secret word in an assignment: more name characters, a closing quote, white
// space, then ":" or "=" (detectors 8 and 9).
bool assignment_follows(std::string_view text, std::size_t i) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const std::size_t name_end = std::min(text.size(), i + kMaxNameScan);
  while (i < name_end && is_name_byte(at(i))) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && maybe_space(at(i))) ++i;
  return i < text.size() && (text[i] == ':' || text[i] == '=');
}

// Whether each match of the generic assignment that takes the key word at [start, end) (one
// follows: assignment_follows) is a file's location that rewrite_assignment leaves as written: the
// name around the word opens with a letter or "_" right after a "/" or "\\", and ":" stands after
// it ("src/auth/token_cache.cc:12:5"). Such a match opens where the name opens: nothing but name
// bytes stands between, no earlier match can end inside a name (an unquoted value runs on through
// name bytes, a quoted one ends with its quote, a line starts after a line feed), and a match from
// the name's first byte exists. Its key then opens after the "/", and a colon's key there names a
// file (names_a_file), so the rewrite keeps the match as written. The separator is the first byte
// after the name, a quote and blanks, as assignment_follows finds it: the expression's blanks are
// among those it passes over, and neither ":" nor "=" is.
bool file_location_follows(std::string_view text, std::size_t start, std::size_t end) noexcept {
  const std::size_t floor = start > kMaxNameScan ? start - kMaxNameScan : 0;
  std::size_t i = start;
  while (i > floor && is_name_byte(static_cast<unsigned char>(text[i - 1]))) --i;
  // The name's first byte must be known: a name that reaches the floor is not read further back.
  if (i == 0 || is_name_byte(static_cast<unsigned char>(text[i - 1]))) return false;
  if ((text[i - 1] != '/' && text[i - 1] != '\\') || !(is_alpha(text[i]) || text[i] == '_')) return false;
  std::size_t j = end;
  const std::size_t name_end = std::min(text.size(), end + kMaxNameScan);
  while (j < name_end && is_name_byte(static_cast<unsigned char>(text[j]))) ++j;
  if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
  while (j < text.size() && maybe_space(static_cast<unsigned char>(text[j]))) ++j;
  return j < text.size() && text[j] == ':';
}

// Whether a name runs on from `i` to where a name and value pair's name ends: a closing quote
// and a comma ({"name": "DB_PASSWORD", "value": ...}), or the line end ("- name: DB_PASSWORD").
bool value_name_ends(std::string_view text, std::size_t i) noexcept {
  const std::size_t name_end = std::min(text.size(), i + kMaxNameScan);
  while (i < name_end && is_name_byte(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i >= text.size() || text[i] == ',' || text[i] == '\n' || text[i] == '\r';
}

// Whether the name holding [start, end) is the name of a name and value pair: it ends there
// (value_name_ends) and opens after '"name": "' (or '"key"', '"ParameterKey"') or YAML's "name: ".
bool names_a_pair(std::string_view text, std::size_t start, std::size_t end) noexcept {
  if (!value_name_ends(text, end)) return false;
  const std::size_t floor = start > kMaxNameScan ? start - kMaxNameScan : 0;
  std::size_t i = start;
  // A parameter's name may be a path ("/prod/db/password").
  while (i > floor && (is_name_byte(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '/')) --i;
  if (i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'')) --i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0 || text[i - 1] != ':') return false;
  --i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  return ci_before(text, i, "\"name\"") || ci_before(text, i, "\"key\"") || ci_before(text, i, "\"parameterkey\"") ||
         ci_before(text, i, "name");
}

// "Authorization" at [start, end): a header, and a name and value pair's name.
std::uint32_t authorization_detectors(std::string_view text, std::size_t start, std::size_t end, std::string_view) {
  return bit(kBearerToken) | (names_a_pair(text, start, end) ? kNamedValueDetectors : 0);
}

// Whether an element's name runs on from `i` to its ">".
bool element_name_ends(std::string_view text, std::size_t i) noexcept {
  const std::size_t name_end = std::min(text.size(), i + kMaxNameScan);
  while (i < name_end && (is_name_byte(static_cast<unsigned char>(text[i])) || text[i] == ':')) ++i;
  return i < text.size() && text[i] == '>';
}

// Whether a service name of detector 8, with an optional "_" or "-", ends before `end`.
bool service_before(std::string_view text, std::size_t end) noexcept {
  static constexpr std::string_view kServices[] = {"openai",      "deepseek",   "anthropic", "gemini",
                                                   "google",      "groq",       "mistral",   "cohere",
                                                   "huggingface", "openrouter", "xai",       "replicate"};
  if (end >= 1 && (text[end - 1] == '_' || text[end - 1] == '-')) {
    for (std::string_view s : kServices) {
      if (ci_before(text, end - 1, s)) return true;
    }
  }
  for (std::string_view s : kServices) {
    if (ci_before(text, end, s)) return true;
  }
  return false;
}

// Whether a quoted item of a list ends at `i` and another follows it: a quote, a comma, a quote
// ("--requirepass", "x"]), blanks around the comma.
bool next_list_item_follows(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != ',') return false;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i < text.size() && (text[i] == '"' || text[i] == '\'');
}

// The detectors that a secret word at [start, end) can take part in; detector 2 only for
// "secret" followed by "_key" or "_access_key".
std::uint32_t key_word_detectors(std::string_view text, std::size_t start, std::size_t end,
                                 std::string_view word) {
  std::uint32_t m = 0;
  const bool is_secret = word == "secret";
  if (is_secret && (ci_at(text, end, "_key") || ci_at(text, end, "_access_key"))) m |= bit(kAwsSecretKey);
  if (is_secret && ci_at(text, end, " access key")) m |= bit(kAwsPrompt);
  if (word == "password" && end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
    m |= bit(kNetrcPassword);
    // A statement's "PASSWORD 'pw'".
    std::size_t quote = end;
    while (quote < text.size() && (text[quote] == ' ' || text[quote] == '\t')) ++quote;
    if (quote < text.size() && (text[quote] == '\'' || text[quote] == '"')) m |= bit(kSqlPassword);
  }
  if (element_name_ends(text, end)) m |= bit(kXmlElement);
  if (names_a_pair(text, start, end)) m |= kNamedValueDetectors;
  if (assignment_follows(text, end)) {
    m |= file_location_follows(text, start, end) ? kFileLocationAssignment : bit(kGenericSecret);
    const bool llm_word = word == "token" || word.starts_with("api");
    if (llm_word && service_before(text, start)) m |= bit(kLlmApiKey);
  }
  // A flag: an option name opening with "--" runs up to the word ("--password",
  // "--client-secret", "--http-password"), then "=" or white space.
  std::size_t option = start;
  const std::size_t option_floor = start > kMaxNameScan ? start - kMaxNameScan : 0;
  while (option > option_floor && is_name_byte(static_cast<unsigned char>(text[option - 1])) &&
         text[option - 1] != '.')
    --option;
  const bool flag = ci_at(text, option, "--");
  if (flag && end < text.size() &&
      (text[end] == '=' || maybe_space(static_cast<unsigned char>(text[end])) ||
       next_list_item_follows(text, end))) {
    m |= bit(kSecretFlag);
  }
  return m;
}

// A directive of redis.conf at [start, end): only blanks before it on its line, a blank after it.
std::uint32_t redis_directive_detectors(std::string_view text, std::size_t start, std::size_t end,
                                        std::string_view) {
  std::size_t i = start;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  const bool line_start = i == 0 || text[i - 1] == '\n';
  const bool blank_after = end < text.size() && (text[end] == ' ' || text[end] == '\t');
  return line_start && blank_after ? bit(kRedisDirective) : 0;
}

// "requirepass": redis-server's flag, and the directive of redis.conf.
std::uint32_t requirepass_detectors(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view word) {
  return key_word_detectors(text, start, end, word) | redis_directive_detectors(text, start, end, word);
}

// "sk-", "SK", "AC" at [start, end): a word opens there and a token's body follows (the pairs are
// common in words and capitals).
std::uint32_t random_token_detectors(std::string_view text, std::size_t start, std::size_t end,
                                     std::string_view) {
  if (start > 0 && (is_alnum(text[start - 1]) || text[start - 1] == '_')) return 0;
  std::size_t i = end;
  const std::size_t stop = std::min(text.size(), end + 20);
  while (i < stop && (is_alnum(text[i]) || text[i] == '-' || text[i] == '_')) ++i;
  return i == end + 20 ? bit(kServiceToken) : 0;
}

// "sig=" at [start, end): the signature parameter of a URL's query.
std::uint32_t sas_signature_detectors(std::string_view text, std::size_t start, std::size_t, std::string_view) {
  return start > 0 && (text[start - 1] == '?' || text[start - 1] == '&') ? bit(kAzureKey) : 0;
}

// "://" at [start, end): a scheme before it, and an authority after it whose user information
// holds a ":" (a user name alone is no credential).
std::uint32_t url_credential_detectors(std::string_view text, std::size_t start, std::size_t end,
                                       std::string_view) {
  if (start == 0 || (!is_alpha(text[start - 1]) && !unicode::is_ascii_digit(text[start - 1]))) return 0;
  // Every URL of a log is looked at here, so the authority is read by table: a byte that ends
  // it ("/", "?", "#", a quote, "<", ">", what may be white space), the first ":", then an "@".
  enum : std::uint8_t { kOther, kAt, kEnd, kColon };
  static constexpr std::array<std::uint8_t, 256> kKind = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
      if (maybe_space(static_cast<unsigned char>(c))) t[c] = kEnd;
    }
    for (const char c : std::string_view("/?#\"'<>")) t[static_cast<unsigned char>(c)] = kEnd;
    t[':'] = kColon;
    t['@'] = kAt;
    return t;
  }();
  const auto kind = [&](std::size_t i) { return kKind[static_cast<unsigned char>(text[i])]; };
  std::size_t i = end;
  // An "@" before the first ":" is part of the user name.
  while (i < text.size() && kind(i) < kEnd) ++i;
  if (i >= text.size() || kind(i) != kColon) return 0;
  for (++i; i < text.size(); ++i) {
    const std::uint8_t k = kind(i);
    if (k == kEnd) return 0;
    if (k == kAt) return bit(kUrlCredential);
  }
  return 0;
}

// "-u" at [start, end): a value holding a ":" follows.
std::uint32_t user_option_detectors(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view) {
  // As the expression has it: "-u" after white space, a quote or a shell operator, or the "-u"
  // of "--user" and "--proxy-user". Any other "-u" ("follow-up", "-ua-ua...") is passed at once.
  const char before = start == 0 ? ' ' : text[start - 1];
  const bool long_option = ci_at(text, end, "ser") && (before == '-' || ci_before(text, start, "--proxy"));
  const bool short_option = maybe_space(static_cast<unsigned char>(before)) ||
                            std::string_view("'\"=;|&(").find(before) != std::string_view::npos;
  if (!long_option && !short_option) return 0;
  std::size_t i = long_option ? end + 3 : end;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '=')) ++i;
  // A quoted value runs to its closing quote on the line, a bare one to white space.
  const char quote = i < text.size() && (text[i] == '\'' || text[i] == '"') ? text[i++] : '\0';
  for (const std::size_t stop = std::min(text.size(), i + kMaxNameScan); i < stop && text[i] != '\n'; ++i) {
    if (quote != '\0' ? text[i] == quote : maybe_space(static_cast<unsigned char>(text[i]))) break;
    if (text[i] == ':') return bit(kUserFlag);
  }
  return 0;
}

bool literal_at(std::string_view text, std::size_t pos, const Literal& l) noexcept {
  if (pos > text.size() || text.size() - pos < l.text.size()) return false;
  for (std::size_t i = 0; i < l.text.size(); ++i) {
    const char c = l.any_case ? unicode::ascii_lower(text[pos + i]) : text[pos + i];
    if (c != l.text[i]) return false;
  }
  return true;
}

// The detectors that could match `text`: a detector none of whose literals occurs cannot match
// (or, for a name and value pair, cannot match a name it would redact) and is not run. Most text
// holds no literal, and the scan is one bit test per byte, where the pair filter has not ruled
// the position out already (it passes every position whose pair is set in `hit`, in order, so the
// positions looked at in full are the same). No placeholder contains a literal, so redaction
// never creates the literal of a later step: testing the input once is enough.
std::uint32_t candidate_detectors_impl(std::string_view text) {
  const PairTables& tables = SECRET_PAIRS();
  const std::uint8_t* hit = tables.hit.data();
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t mask = 0;
  if (n < 2) return 0;
  const auto pair_at = [&](std::size_t i) {
    std::uint16_t pair;
    std::memcpy(&pair, b + i, sizeof pair);
    return pair;
  };
  // The literals anchored at a position whose pair is set; whether every detector is a
  // candidate then: nothing more to find.
  auto look_at = [&](std::size_t i, std::uint16_t pair) {
    for (std::uint64_t lits = tables.literals[hit[pair] - 1u]; lits != 0; lits &= lits - 1) {
      const Literal& l = kLiterals[static_cast<std::size_t>(__builtin_ctzll(lits))];
      if ((mask & l.detectors) == l.detectors || i < l.pair_at) continue;
      const std::size_t start = i - l.pair_at;
      if (!literal_at(text, start, l)) continue;
      mask |= l.verify == nullptr
                  ? l.detectors
                  : l.verify(text, start, start + l.text.size(), l.text) & (l.detectors | kFileLocationAssignment);
    }
    return (mask & kAllDetectors) == kAllDetectors;
  };
  // The text in pieces: the filter's scan only notes the positions whose pair is set, and they
  // are looked at after it. A scan that calls out at each position it lets through must keep its
  // tables in memory across the call and load them again after it, and ordinary text lets a
  // position of many blocks through; a scan that calls nothing keeps them in registers.
  constexpr std::size_t kPiece = 4096;
  std::array<std::uint16_t, kPiece> found;
  // `from`: the first position of the piece; each piece ends with the pair that straddles into
  // the next.
  for (std::size_t from = 0; from + 1 < n;) {
    const std::size_t len = std::min(n - from, kPiece + 1);
    const unsigned char* piece = b + from;
    std::size_t count = 0;
    std::size_t done = 0;
    tables.filter.scan(piece, len, done, [&](std::size_t j) {
      std::uint16_t pair;
      std::memcpy(&pair, piece + j, sizeof pair);
      found[count] = static_cast<std::uint16_t>(j);
      count += hit[pair] != 0 ? 1 : 0;
      return false;
    });
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = from + found[k];
      if (look_at(i, pair_at(i))) return mask;
    }
    // The positions the filter leaves to a pass of its own (the last of the piece, or all of a
    // short text), each tested on its own, so the processor overlaps them.
    for (std::size_t j = done; j + 1 < len; ++j) {
      const std::uint16_t pair = pair_at(from + j);
      if (__builtin_expect(hit[pair] == 0, 1)) continue;
      if (look_at(from + j, pair)) return mask;
    }
    from += len - 1;
  }
  return mask;
}

// "Proc-Type: 4,ENCRYPTED", "DEK-Info: ...", "Comment: ...": a header line of a key block.
bool is_key_header(std::string_view line) noexcept {
  const std::size_t colon = line.find(": ");
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return is_alpha(c) || c == '-'; });
}

// A line of a key block's base64 body; a short one is not told from a word, so it is left.
bool is_key_body(std::string_view line) noexcept {
  return line.size() >= 16 && std::all_of(line.begin(), line.end(), [](char c) {
           return is_alpha(c) || unicode::is_ascii_digit(c) || c == '+' || c == '/' || c == '=';
         });
}

// A key block whose end marker never comes (a paste or a log cut short): the opening marker with
// the rest of its line, then the headers, the blank line after them (or, in OpenPGP armour
// without headers, after the marker) and the base64 lines that follow. The marker opens a block
// only where it ends its line, or where an escaped line end follows it (a key in a JSON string):
// a marker that other text follows on its line is a name of one, in code or in a file-type table
// ('value="-----BEGIN PGP PRIVATE KEY BLOCK-----" offset="0"/>'), and stays as written.
// Returns whether anything was replaced.
bool redact_open_key_blocks(std::string& text) {
  const Regex& open = VT_REGEX(R"(-----BEGIN (?:[A-Z0-9 ]+ )?PRIVATE KEY(?: BLOCK)?-----)");
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (const auto m = open.find(text, from)) {
    const auto line_end = [&](std::size_t at) {
      const std::size_t e = text.find('\n', at);
      return e == std::string::npos ? text.size() : e;
    };
    std::size_t taken = line_end(m->end);  // where the replaced text ends
    const std::string_view rest = std::string_view(text).substr(m->end, taken - m->end);
    if (!unicode::trim(rest).empty() && !rest.starts_with("\\n") && !rest.starts_with("\\r\\n")) {
      from = m->end;
      continue;
    }
    std::size_t next = taken;
    bool headers = true;
    bool blank_allowed = true;
    while (next < text.size()) {
      const std::size_t start = next + 1;
      const std::size_t end = line_end(start);
      const std::string_view line = unicode::trim(std::string_view(text).substr(start, end - start));
      next = end;
      if (line.empty() && blank_allowed) {
        blank_allowed = false;  // taken only with a body line after it
        continue;
      }
      if (headers && is_key_header(line)) {
        blank_allowed = true;
      } else if (is_key_body(line)) {
        headers = blank_allowed = false;
      } else {
        break;
      }
      taken = end;
    }
    out.append(text, copied, m->start - copied);
    out.append("[PK]");
    copied = taken;
    from = taken;
  }
  if (copied == 0) return false;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

// The lines of a user file, trimmed, without blank lines and comments.
template <typename F>
void for_each_entry(const std::filesystem::path& path, F&& f) {
  auto content = read_regular_utf8_file(path);
  if (!content) return;
  for_each_line(*content, [&](std::string_view line) {
    const std::string_view entry = unicode::trim(line);
    if (entry.empty() || entry.front() == '#') return;
    f(entry);
  });
}

// What detect found: the slice's redacted text, handed back to compress by the dispatcher so
// that a slice holding a secret is redacted once.
struct RedactedSlice final : DetectNote {
  explicit RedactedSlice(std::string text) noexcept : text(std::move(text)) {}
  std::string text;
};

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

std::uint32_t candidate_secret_detectors(std::string_view text) {
  // A file's location is a match of the generic assignment, if one kept as written.
  const std::uint32_t mask = candidate_detectors_impl(text);
  return (mask & kAllDetectors) | ((mask & kFileLocationAssignment) != 0 ? bit(kGenericSecret) : 0);
}

const std::array<Regex, kSecretDetectorCount>& BUILTIN_SECRET_DETECTORS() { return builtin_detectors_impl(); }

PrivacyPlugin::PrivacyPlugin(BaseTag) : detectors_(builtin_detectors_impl()) {}

PrivacyPlugin PrivacyPlugin::base() { return PrivacyPlugin(BaseTag{}); }

PrivacyPlugin PrivacyPlugin::with_files(const std::filesystem::path& pattern_file,
                                        const std::filesystem::path& allowlist_file) {
  PrivacyPlugin plugin(BaseTag{});
  plugin.custom_patterns_ = load_custom_patterns(pattern_file);
  plugin.allowlist_ = load_allowlist(allowlist_file);
  return plugin;
}

PrivacyPlugin::PrivacyPlugin()
    : PrivacyPlugin(with_files(std::string(kPatternFile), std::string(kAllowlistFile))) {}

std::vector<Regex> PrivacyPlugin::load_custom_patterns(const std::filesystem::path& path) {
  std::vector<Regex> patterns;
  for_each_entry(path, [&](std::string_view line) {
    // A pattern the regular-expression layer rejects (look-around, a backreference, an
    // unbalanced parenthesis) redacts nothing rather than failing the call.
    if (auto re = Regex::compile(line)) patterns.push_back(std::move(re).value());
  });
  return patterns;
}

absl::flat_hash_set<std::string> PrivacyPlugin::load_allowlist(const std::filesystem::path& path) {
  absl::flat_hash_set<std::string> entries;
  for_each_entry(path, [&](std::string_view line) { entries.emplace(line); });
  return entries;
}

const PrivacyPlugin& BUILTIN_REDACTOR() {
  static const PrivacyPlugin redactor = PrivacyPlugin::base();
  return redactor;
}

namespace {

// The key words of the generic assignment, in any letter case (more than "_pwd" and "_PWD" alone:
// a line too many is only searched for nothing).
const AhoCorasick& assignment_key_words() {
  static const AhoCorasick words({"apikey", "api_key", "api-key", "token", "secret", "password", "privatekey",
                                  "private_key", "private-key", "_pwd"},
                                 AhoCorasickOptions{.ascii_case_insensitive = true});
  return words;
}

// What replace_all_with gives for the generic assignment, searched only in the lines that hold
// one of its key words. Every part of the expression stops at a line end and the key word is
// part of every match, so each match lies within such a line; each line is searched with the
// text before it as context and its line end after it, which leaves the matches the same.
std::string replace_assignments(const Regex& re, std::string_view text, Rewrite rewrite, bool& replaced) {
  std::string out;
  bool any = false;
  std::size_t copied = 0;
  // `from` is where a line starts: the lines before it are searched.
  for (std::size_t from = 0; from < text.size();) {
    const std::optional<std::size_t> found = assignment_key_words().find_by_anchors(text.substr(from));
    if (!found) break;
    const std::size_t word = from + *found;
    const std::size_t before = text.rfind('\n', word);
    const std::size_t line_start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t after = text.find('\n', word);
    const std::size_t line_end = after == std::string_view::npos ? text.size() : after + 1;
    const std::string_view upto = text.substr(0, line_end);
    for (std::size_t pos = line_start; pos < line_end;) {
      const std::optional<Captures> caps = re.captures(upto, pos);
      if (!caps) break;
      const Match& m = caps->whole();
      // The rewritten text is about as long as the text: one allocation, not one per doubling.
      if (!any) out.reserve(text.size() + text.size() / 16);
      any = true;
      out.append(text.substr(copied, m.start - copied));
      replaced |= rewrite(text, *caps, out);
      copied = m.end;
      pos = m.end > m.start ? m.end : m.end + 1;
    }
    from = line_end;
  }
  if (!any) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

bool generic_assignment_may_redact(std::string_view text) {
  const std::uint32_t mask = candidate_detectors_impl(text);
  return (mask & bit(kGenericSecret)) != 0;
}

bool generic_assignment_redacts(std::string_view text) {
  bool replaced = false;
  replace_assignments(builtin_detectors_impl()[kGenericSecret], text, rewrite_assignment, replaced);
  return replaced;
}

bool PrivacyPlugin::redact_into(std::string_view text, std::string& out) const {
  const std::uint32_t mask = candidate_detectors_impl(text);
  if (mask == 0 && custom_patterns_.empty()) return false;

  bool changed = false;
  std::string_view current = text;
  auto take = [&](std::string next) {
    out = std::move(next);
    current = out;
    changed = true;
  };
  for (const Step& step : kSteps) {
    if ((mask & bit(step.detector)) == 0 &&
        !(step.detector == kGenericSecret && changed && (mask & kFileLocationAssignment) != 0))
      continue;
    const Regex& re = detectors_[step.detector];
    if (step.pass != nullptr) {
      std::string next;
      if (re.find(current) && step.pass(current, next)) take(std::move(next));
      continue;
    }
    if (step.rewrite != nullptr) {
      bool replaced = false;
      const std::string_view in = current;
      const TickCountPass pass(in);
      std::string next =
          step.detector == kGenericSecret
              ? replace_assignments(re, in, step.rewrite, replaced)
              : re.replace_all_with(
                    in, [&](const Captures& caps, std::string& dst) { replaced |= step.rewrite(in, caps, dst); });
      if (replaced) take(std::move(next));
      continue;
    }
    if (!re.find(current)) continue;
    take(re.replace_all(current, step.replacement));
  }
  for (const Regex& re : custom_patterns_) {
    bool replaced = false;
    std::string next = re.replace_all_with(current, [&](const Captures& caps, std::string& dst) {
      const std::string_view m = caps.str();
      // An empty match hides nothing; replacing it would only scatter placeholders through
      // the text. A match that is exactly an allow-listed text stays.
      if (m.empty() || allowlist_.contains(absl::string_view(m.data(), m.size()))) {
        dst.append(m);
      } else {
        dst.append("[UR]");
        replaced = true;
      }
    });
    if (replaced) take(std::move(next));
  }
  return changed;
}

std::string PrivacyPlugin::redact_text(std::string_view text) const {
  std::string out;
  if (!redact_into(text, out)) return std::string(text);
  return out;
}

bool PrivacyPlugin::holds_secret(std::string_view text) const {
  std::string scratch;
  return redact_into(text, scratch) && scratch != text;
}

bool PrivacyPlugin::redact_in_place(std::string& text) const {
  std::string out;
  if (!redact_into(text, out) || out == text) return false;
  text = std::move(out);
  return true;
}

std::optional<std::string> PrivacyPlugin::redact(std::string_view text) const {
  std::string out;
  if (!redact_into(text, out) || out == text) return std::nullopt;
  return out;
}

namespace {

// The marker's fixed part is searched first: almost no input holds one, and the search runs at
// memory speed where the expression would not. By its "V" and "K": capitals seldom stand in
// ordinary text, and the dashes of a rule or a diffstat's bars would stop the search often.
constexpr std::string_view kMarker = "PRIVATE KEY";
// openssl's text form of a key spans lines too; by its "K" and ":".
constexpr std::string_view kKeyTextHead = "Private-Key:";

struct SpanningMarkers {
  bool blocks = false;
  bool key_text = false;
};

// Both markers are looked for in one walk, a block at a time: the second search reads the block
// the first has just brought into the (second level) cache, where two searches of the whole text would each
// read all of it from memory (and, in parts on the pool, wait for each other's parts).
constexpr std::size_t kMarkerBlockBytes = std::size_t{256} << 10;

// Looks for the occurrences that start in [from, to). Each block is searched together with the
// bytes that a marker starting in its last byte reaches: every occurrence is found in the block
// where it starts, and each block is a piece of the text, so none is found that the text lacks.
// A block is far below the size that occurs_in_lines hands to the pool: it is searched here.
void find_spanning_markers(std::string_view text, std::size_t from, std::size_t to, SpanningMarkers& found) {
  constexpr std::size_t kReach = std::max(kMarker.size(), kKeyTextHead.size()) - 1;
  WorkerPool& pool = WorkerPool::global();
  for (std::size_t at = from; at < to && !(found.blocks && found.key_text); at += kMarkerBlockBytes) {
    const std::string_view block = text.substr(at, std::min(to - at, kMarkerBlockBytes) + kReach);
    if (!found.blocks) found.blocks = occurs_in_lines(block, kMarker, 4, 8, pool);
    if (!found.key_text) found.key_text = occurs_in_lines(block, kKeyTextHead, 8, 11, pool);
  }
}

SpanningMarkers spanning_markers(std::string_view text) {
  // Below this a part would take less time to search than to hand to a thread.
  constexpr std::size_t kPartedBytes = std::size_t{1} << 20;
  WorkerPool& pool = WorkerPool::global();
  SpanningMarkers found;
  if (text.size() < kPartedBytes || pool.thread_count() < 2) {
    find_spanning_markers(text, 0, text.size(), found);
    return found;
  }
  const std::size_t parts = pool.thread_count();
  std::vector<SpanningMarkers> in_part(parts);
  pool.for_each_index(parts, [&](std::size_t i) {
    find_spanning_markers(text, text.size() / parts * i, i + 1 == parts ? text.size() : text.size() / parts * (i + 1),
                          in_part[i]);
  });
  for (const SpanningMarkers& part : in_part) {
    found.blocks |= part.blocks;
    found.key_text |= part.key_text;
  }
  return found;
}

}  // namespace

bool PrivacyPlugin::marks_spanning_secret(std::string_view part) const {
  // No marker holds a line feed: one that the text holds lies whole in one part.
  SpanningMarkers found;
  find_spanning_markers(part, 0, part.size(), found);
  return found.blocks || found.key_text;
}

std::optional<std::string> PrivacyPlugin::redact_spanning(std::string_view text) const {
  const auto [blocks, key_text] = spanning_markers(text);
  if (!blocks && !key_text) return std::nullopt;
  std::string out(text);
  bool changed = false;
  if (blocks) {
    const Regex& re = detectors_[kPrivateKeyBlock];
    if (re.find(out)) {
      out = re.replace_all(out, "[PK]");
      changed = true;
    }
    changed |= redact_open_key_blocks(out);
  }
  if (key_text) {
    std::string numbers;
    if (redact_key_text(out, numbers)) {
      out = std::move(numbers);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

PlaceholderTally PrivacyPlugin::tally(std::string_view output) const { return privacy_tally(output); }

std::string PrivacyPlugin::legend(const PlaceholderTally& shown) const { return privacy_legend(shown); }

void PrivacyPlugin::describe_redaction(std::map<std::string, std::string>& metadata) const {
  metadata["privacy.redacted"] = "true";
  metadata["privacy.mode"] = "irreversible";
  metadata["privacy.user_rule_count"] = std::to_string(custom_patterns_.size());
}

PlaceholderTally privacy_tally(std::string_view redacted) {
  static_assert(kLegend.size() <= 64, "one bit of the tally per row of the legend");
  PlaceholderTally tally;
  // Every placeholder opens with "[": text without one shows none.
  if (redacted.find('[') == std::string_view::npos) return tally;
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    const std::size_t n = count_occurrences(redacted, kLegend[i].placeholder);
    if (n > 0) tally.kinds |= std::uint64_t{1} << i;
    tally.count += n;
  }
  return tally;
}

std::string privacy_legend(const PlaceholderTally& shown) {
  if (shown.count < kLegendThreshold) return {};
  std::string legend = "[legend]";
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if ((shown.kinds >> i) & 1)
      fmt::format_to(std::back_inserter(legend), " {}={}", kLegend[i].placeholder, kLegend[i].name);
  }
  legend += " (irreversible)";
  return legend;
}

std::string privacy_legend(std::string_view redacted) { return privacy_legend(privacy_tally(redacted)); }

Detection PrivacyPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  std::string out;
  if (!redact_into(text, out) || out == text) return {false, 1.0f};
  return {true, 1.0f, std::make_unique<const RedactedSlice>(std::move(out))};
}

CompressResult PrivacyPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const auto* found = dynamic_cast<const RedactedSlice*>(context.note);
  std::string worked_out;
  const std::string_view redacted =
      found != nullptr ? std::string_view(found->text) : (worked_out = redact_text(slice.view()));
  const std::string legend = privacy_legend(redacted);
  // Always the redacted text, even when the legend makes it longer than the input.
  const std::string_view out = legend.empty()
                                   ? arena_copy(context.arena, redacted)
                                   : arena_copy(context.arena, fmt::format("{}\n{}", legend, redacted));

  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr::borrowed(out)));
  result.metadata.emplace();
  describe_redaction(*result.metadata);
  result.plugin = std::string(kName);
  return result;
}

std::string PrivacyPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
