#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"
#include "line_parts.hpp"

using vantrel::testsupport::line_parts;
using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::BUILTIN_REDACTOR;
using vantrel::plugins::BUILTIN_SECRET_DETECTORS;
using vantrel::plugins::candidate_secret_detectors;
using vantrel::plugins::generic_assignment_may_redact;
using vantrel::plugins::generic_assignment_redacts;
using vantrel::plugins::PrivacyPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

struct PluginRun {
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;

  CompressResult compress(const PrivacyPlugin& plugin, const std::string& text) {
    return plugin.compress(slice_of(text), {engine, dedup, arena});
  }
};

std::string single_text(const CompressResult& r) {
  EXPECT_EQ(r.tokens.size(), 1u);
  if (r.tokens.empty()) return {};
  EXPECT_TRUE(r.tokens[0].is_text());
  return r.tokens[0].text.to_string();
}

// A scratch directory for the user files, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tpl = (std::filesystem::temp_directory_path() / "vt-privacy-XXXXXX").string();
    path = ::mkdtemp(tpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

const std::string kPemBlock =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
    "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
    "-----END RSA PRIVATE KEY-----";

}  // namespace

TEST(PrivacyPlugin, Identity) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  EXPECT_EQ(plugin.name(), "privacy");
  EXPECT_EQ(plugin.priority(), 0);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.decompress("[SEC] stays\r\n", Dictionary{}), "[SEC] stays\r\n");
  EXPECT_EQ(plugin.normalize("token=abc123"), "token=abc123");
  EXPECT_FALSE(plugin.unwrap("x").has_value());
  EXPECT_FALSE(plugin.peel_document("x").has_value());
  EXPECT_EQ(BUILTIN_REDACTOR().user_rule_count(), 0u);
}

// One realistic line per kind of secret, and what is left of it.
TEST(PrivacyPlugin, RedactsEachKindOfSecret) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"aws_access_key_id = AKIAIOSFODNN7EXAMPLE", "aws_access_key_id = [AWSID]"},
      {"export AWS_SESSION=ASIAY34FZKBOKMUTVV7A", "export AWS_SESSION=[AWSID]"},
      {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "aws_secret_access_key = [AWSKEY]"},
      {"git clone https://ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@github.com/o/r.git",
       "git clone https://[GHTOK]@github.com/o/r.git"},
      {"curl -H 'Authorization: Bearer abcdef123456789' https://api.example.com/v1/me",
       "curl -H 'Authorization: Bearer [BEARER]' https://api.example.com/v1/me"},
      {"session=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJl; Path=/", "session=[JWT]; Path=/"},
      {"key file:\n" + kPemBlock + "\ndone", "key file:\n[PK]\ndone"},
      {"DATABASE_URL=postgres://admin:s3cret@db.internal:5432/app",
       "DATABASE_URL=postgres://[DBCRED]@db.internal:5432/app"},
      {"mongodb+srv://svc:pw@cluster0.example.net/test", "mongodb+srv://[DBCRED]@cluster0.example.net/test"},
      {"OPENAI_API_KEY=sk-proj-abc123def456", "OPENAI_API_KEY=[LLMKEY]"},
      {R"({"anthropic_api_key": "sk-ant-xyz987", "model": "m"})",
       R"({"anthropic_api_key": "[LLMKEY]", "model": "m"})"},
      {"db password: hunter2", "db password: [SEC]"},
      {R"({"client_secret":"c0ffee-beef","id":7})", R"({"client_secret":"[SEC]","id":7})"},
      {"deploy --token abc123xyz --region eu", "deploy --token [SEC] --region eu"},
      {"./cli --api-key=k-55aa", "./cli --api-key=[SEC]"},
      // A short value is no AWS secret, but the name still holds a secret word.
      {"app_secret_key=short123", "app_secret_key=[SEC]"},
      // A quoted value is redacted to its closing quote, spaces included.
      {R"(password: "correct horse battery")", R"(password: "[SEC]")"},
      // The user option of curl and its kind: the password goes, the user name stays.
      {"curl -sS -u admin:Zq7!vR2mLw9#kT4p https://r.example.com/v2/",
       "curl -sS -u admin:[SEC] https://r.example.com/v2/"},
      {"curl -uadmin:pw1 https://x", "curl -uadmin:[SEC] https://x"},
      {"curl --user 'ci bot:p w' https://x", "curl --user 'ci bot:[SEC]' https://x"},
      {"curl --proxy-user=proxy:pr0xy https://x", "curl --proxy-user=proxy:[SEC] https://x"},
      {"wget --http-password s3cret https://x", "wget --http-password [SEC] https://x"},
      // Any scheme's user information with a password.
      {"git push https://oauth2:t0ken-xyz@gitlab.example.com/team/web.git main",
       "git push https://oauth2:[SEC]@gitlab.example.com/team/web.git main"},
      {"amqp://guest:gu3st@rabbit:5672/", "amqp://guest:[SEC]@rabbit:5672/"},
      {"redis://:pw@cache:6379", "redis://[DBCRED]@cache:6379"},
      // A password holding "@" runs to the authority's last "@".
      {"ftp://anon:a@b@files.example.com/pub", "ftp://anon:[SEC]@files.example.com/pub"},
      // Fine-grained personal access tokens.
      {"value: github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", "value: [GHTOK]"},
      {"value: glpat-Hn3Kd8WqPz5Lm2Vx7RtY", "value: [GLTOK]"},
      {"https://oauth2:glpat-Hn3Kd8WqPz5Lm2Vx7RtY@gitlab.example.com/x",
       "https://oauth2:[GLTOK]@gitlab.example.com/x"},
      // A password after a name-like key that is no file name.
      {"db.password:12345", "db.password:[SEC]"},
      {"spring.datasource.password:hunter2", "spring.datasource.password:[SEC]"},
      // In a string whose line ends are escaped, the value ends at its line's escaped end.
      {R"(text = "me@box:~$ env\nAPI_KEY=sk-live-9f8e7d6c5b4a39281706\nEDITOR=vim\n")",
       R"(text = "me@box:~$ env\nAPI_KEY=[SEC]\nEDITOR=vim\n")"},
      {R"(["a=1\tpassword=hunter2\tb=2"])", R"(["a=1\tpassword=[SEC]\tb=2"])"},
      // So in a string longer than the look back for its opening quote.
      {R"({"d": ")" + std::string(2000, 'w') + R"(\naws_secret_access_key = hunter2x\nThen more"})",
       R"({"d": ")" + std::string(2000, 'w') + R"(\naws_secret_access_key = [SEC]\nThen more"})"},
      // A dotted path whose secret word names a package on the way still gives a secret where
      // what follows the colon is no name, or looks drawn at random.
      {"app.secrets.prod:hunter2-x", "app.secrets.prod:[SEC]"},
      {"app.secrets.prod:Xk9aPq2LmN8vB4cZ", "app.secrets.prod:[SEC]"},
      // No entry point: a user and password pair, a password with a digit after a dotted path.
      {"password = admin:hunter2", "password = [SEC]"},
      {"db_password = app.db:hunter2", "db_password = [SEC]"},
      // A path that only starts as a secret store's does.
      {"DB_PASSWORD=projects/hunter2", "DB_PASSWORD=[SEC]"},
      // A key ending in the secret word names the secret, whatever the value looks like; a key
      // about the secret still gives a secret when its value is no number, date or duration.
      {"password: 123456", "password: [SEC]"},
      {"DB_PASSWORD=20240501", "DB_PASSWORD=[SEC]"},
      {R"({"api_key": "2023-01-02"})", R"({"api_key": "[SEC]"})"},
      {"password_last_changed: hunter2xyz", "password_last_changed: [SEC]"},
      {"secret_version: 5d9c2e1af", "secret_version: [SEC]"},
      {"password_hash: 123456", "password_hash: [SEC]"},
      {"token_expires_in: 30sx9", "token_expires_in: [SEC]"},
      // A key naming the kind of a secret holds a secret where its value is no name of a kind.
      {"token_type: aB3xY9qZ", "token_type: [SEC]"},
      {"password_encryption = hunter2", "password_encryption = [SEC]"},
      // A flag's value after two spaces on a command line, and a token that is no request id.
      {"mysql -u app --password  hunter2 shop", "mysql -u app --password  [SEC] shop"},
      {"mysql \\\n  --password  hunter2 \\\n  shop", "mysql \\\n  --password  [SEC] \\\n  shop"},
      {"CancelToken: 9a3f1c2e-4b5d", "CancelToken: [SEC]"},
      // A value in capitals with a digit is no stand-in.
      {"mysql --password=HUNTER2 shop", "mysql --password=[SEC] shop"},
      // A switch-like name given a value with "=" still gives one.
      {"tool --no-password=hunter2 x", "tool --no-password=[SEC] x"},
      {"tool --password hunter2 --disabled-login", "tool --password [SEC] --disabled-login"},
      // Tokens by their shape, with no key word near them.
      {"run: notify xoxb-2847561039-4827163950284-Qm7Rt2Kx9LpWz4Vn8Hc3Jd6F done", "run: notify [SLACK] done"},
      {"POST https://hooks.slack.com/services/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 200",
       "POST https://hooks.slack.com/services/[SLACK] 200"},
      {"charge failed for sk_live_51Hq8Jk2LmN4pQr6StUv8WxYz", "charge failed for [STRIPE]"},
      {"--cred rk_live_51Hq8Jk2LmN4pQr6StUv8WxYz", "--cred [STRIPE]"},
      {"key=AIzaSyD4f7Kq2Lm9Np3Rt6Vx8Zb1Cd5Fg7Hj9Kq&q=x", "key=[GOOGLE]&q=x"},
      {"//registry.npmjs.org/:_auth npm_Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5", "//registry.npmjs.org/:_auth [NPMTOK]"},
      {"twine -p pypi-AgEIcHlwaS5vcmcCJDk3ZGQ2ZjYwLTU1ZmQtNDc0Zi1hZTY1LWI2N2E4NmQ5ZjM1ZgACKlszLCI",
       "twine -p [PYPI]"},
      {"client = Client('sk-proj-Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7Ab9Cd1Ef')", "client = Client('[LLMKEY]')"},
      {"k sk-ant-api03-Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7Ab9Cd1Ef-AA x", "k [LLMKEY] x"},
      {"k sk-0123456789abcdef0123456789abcdef x", "k [LLMKEY] x"},
      {"mail SG.Ab3Cd5Ef7Gh9Ij1Kl3Mn5O.Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7Ab9C sent",
       "mail [SENDGRID] sent"},
      {"sid SK0123456789abcdef0123456789abcdef and AC0123456789abcdef0123456789abcdef",
       "sid [TWILIO] and [TWILIO]"},
      {"vault hvs.CAESIAb3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9 ok", "vault [VAULT] ok"},
      // Azure keys and signatures.
      {"AccountName=a;AccountKey=Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7+/==;EndpointSuffix=x",
       "AccountName=a;AccountKey=[AZURE];EndpointSuffix=x"},
      {"GET /c/a.csv?sv=2022-11-02&sig=Lq7W%2Bx9Zk2Vb4Nm8Rt6Yu1Io5Pa0%3D 200", "GET /c/a.csv?sv=2022-11-02&sig=[AZURE] 200"},
      // Headers with another scheme than Bearer.
      {"Authorization: Basic Ym9iOlBxOVd4MkxtN1py", "Authorization: Basic [SEC]"},
      {"authorization: token 9f8e7d6c5b4a39281706", "authorization: token [SEC]"},
      // Command lines and files that carry a password.
      {"mysql -u app -pW7xq2Lr9Vb shop", "mysql -u app -p[SEC] shop"},
      {"mysqldump -uroot -p'Kx8#vT2!qLm' db", "mysqldump -uroot -p'[SEC]' db"},
      {"sshpass -p N3vrGu3ss ssh h", "sshpass -p [SEC] ssh h"},
      {"MYSQL_PWD=Rt5Yu8Io2Pq mysql", "MYSQL_PWD=[SEC] mysql"},
      {"jdbc:oracle:thin:scott/T1ger9Xq@db:1521/ORCL", "jdbc:oracle:thin:[DBCRED]@db:1521/ORCL"},
      {"machine h login bob password Pq9Wx2Lm7Zr", "machine h login bob password [SEC]"},
      {"machine h\n  login ci\n  password Vb3Nm6Kl9Qw\n", "machine h\n  login ci\n  password [SEC]\n"},
      {"AWS Secret Access Key [None]: q8Wd3Lk9Zx2Vb7Nm4Rt6Yu1Io5Pa0", "AWS Secret Access Key [None]: [AWSKEY]"},
      {R"({"auth": "Y2ktYm90OlhrOUxxMld6N1ZiNE5t"})", R"({"auth": "[SEC]"})"},
      {"    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0t", "    client-key-data: [PK]"},
      {"data:\n  password: TG0zTnE4V3YyWHo1QmM=\n  ca: |\n    line1\nkind: Secret\n",
       "data:\n  password: [SEC]\n  ca: |\n    [SEC]\nkind: Secret\n"},
      // An item of a list: only the item that is a Secret.
      {"items:\n- data:\n    a: YQ==\n  kind: ConfigMap\n- data:\n    b: Yg==\n  kind: Secret\n",
       "items:\n- data:\n    a: YQ==\n  kind: ConfigMap\n- data:\n    b: [SEC]\n  kind: Secret\n"},
      {R"({"name": "X-Api-Key", "value": "Hj5Kl8Zx2Cv7Bn4Mq9Wl"})", R"({"name": "X-Api-Key", "value": "[SEC]"})"},
      {R"({"name": "Authorization", "value": "Bearer Wq8Lz3Kx6Vb9Nm2R"})",
       R"({"name": "Authorization", "value": "Bearer [BEARER]"})"},
      {R"({"Name": "/prod/db/password", "Value": "hunter2x"})", R"({"Name": "/prod/db/password", "Value": "[SEC]"})"},
      {R"({"ParameterKey": "DBPassword", "ParameterValue": "Pw9xYz"})",
       R"({"ParameterKey": "DBPassword", "ParameterValue": "[SEC]"})"},
      {"env:\n  - name: DB_PASSWORD\n    value: \"s3cr3tPw\"\n", "env:\n  - name: DB_PASSWORD\n    value: \"[SEC]\"\n"},
      {"  - name: API_TOKEN\n    value: abc123def # rotated\n", "  - name: API_TOKEN\n    value: [SEC] # rotated\n"},
      {"<db><password>hunter2hunter2</password></db>", "<db><password>[SEC]</password></db>"},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF1\n=Xq7L\n-----END PGP PRIVATE KEY BLOCK-----", "[PK]"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
    EXPECT_TRUE(plugin.detect(slice_of(c.input)).claims) << c.input;
  }
}

// A key word's assignment is looked for only in the lines that hold a key word: every line of a
// long text among many without one, several in one line, one at the text's first or last byte
// (without a line end), after "\r\n", a line whose key word has no assignment beside a line
// whose assignment has none, and JSON lines where a cache key names the word. Within such a line
// the expression is asked only where a key word is followed by an assignment: the key word may be
// the line's second, overlap another, end a longer word, stand before any blank the expression
// takes (a vertical tab among them), or be spelled with a letter beyond ASCII that the expression
// folds to an ASCII one (the long s), in a line whose only ASCII key word has no assignment.
TEST(PrivacyPlugin, AssignmentsAreFoundInEveryLineThatHoldsAKeyWord) {
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += "GET /api/v1/items/" + std::to_string(i) + " status=200 size=" + std::to_string(i * 7) + "\n";
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"password=hunter2\n" + plain, "password=[SEC]\n" + plain},
      {plain + "db_password = hunter2", plain + "db_password = [SEC]"},
      {plain + "token=a1 secret=b2 api_key=c3\n" + plain, plain + "token=[SEC] secret=[SEC] api_key=[SEC]\n" + plain},
      {"line one\r\nAPI_TOKEN: zz-top-42\r\nline three\r\n", "line one\r\nAPI_TOKEN: [SEC]\r\nline three\r\n"},
      {"the token was used\nuser=alice\n" + plain + "password:\n", "the token was used\nuser=alice\n" + plain + "password:\n"},
      {R"({"msg":"cache hit","key":"search:token:34734","ttl_s":300})" "\n" + plain +
           R"({"op":"token","client_secret":"c0ffee-beef"})" "\n",
       R"({"msg":"cache hit","key":"search:token:34734","ttl_s":300})" "\n" + plain +
           R"({"op":"token","client_secret":"[SEC]"})" "\n"},
      {"token is set; api_key = abcdef123", "token is set; api_key = [SEC]"},
      {"password=abc123 token=def456", "password=[SEC] token=[SEC]"},
      {"secretoken=abcdef", "secretoken=[SEC]"},
      {"client_secret: s3cr3tval", "client_secret: [SEC]"},
      {"a_token_b.c-d\"  :  'v4lue'", "a_token_b.c-d\"  :  '[SEC]'"},
      {"\"api_key\" : \"abcd1234\"", "\"api_key\" : \"[SEC]\""},
      {"secret \v= abcdefgh", "secret \v= [SEC]"},
      {"secret\t\f= abcdefgh\r\nx", "secret\t\f= [SEC]\r\nx"},
      {"my_PWD=abcdef", "my_PWD=[SEC]"},
      {"private-key=xyz token", "private-key=[SEC] token"},
      {"the token; the password\npassword", "the token; the password\npassword"},
      {"password=xyz12345\ntoken \xc5\xbf" "ecret=hunter2abc", "password=[SEC]\ntoken \xc5\xbf" "ecret=[SEC]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BUILTIN_REDACTOR().redact_text(c.input), c.expected) << c.input.substr(0, 80);
  }
}

// Prose that quotes secrets' shapes in code spans (a README, a man page in Markdown): the backtick
// that closes a span ends the value before it, so a count or a stand-in there stays, and a secret
// there is redacted without the backtick and the prose after it. Outside a span, or past a blank
// line, a backtick is a byte of the secret like any other.
TEST(PrivacyPlugin, CodeSpansOfProseEndTheirValues) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a count (`max_tokens: 4096`), a scheme", "a count (`max_tokens: 4096`), a scheme"},
      {"`.netrc` entries, `mysql -pSECRET`,\n`sshpass -p`, Oracle's", "`.netrc` entries, `mysql -pSECRET`,\n`sshpass -p`, Oracle's"},
      {"a listing (`-W, --password   force password\nprompt`), a stand-in (`--password=PASS`, `--user <user:password>`)",
       "a listing (`-W, --password   force password\nprompt`), a stand-in (`--password=PASS`, `--user <user:password>`)"},
      {"run `password=hunter2x` first", "run `password=[SEC]` first"},
      {"run `mysql -u root -pS3cr3tPw` then", "run `mysql -u root -p[SEC]` then"},
      {"`app --password hunter2x`, then", "`app --password [SEC]`, then"},
      {"password: abc`def", "password: [SEC]"},
      {"mysql -u r -pab`cd", "mysql -u r -p[SEC]"},
      {"an odd ` here\n\npassword=ab`cd", "an odd ` here\n\npassword=[SEC]"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// The backticks before a match are counted on from the match before it on the same line: a line
// of thousands of spans, each with as many backticks as it opens, masks each as a line of its own
// does, and lines of an odd count (a span opened on the line before, an odd backtick, a blank
// line between) still count from their own start.
TEST(PrivacyPlugin, CodeSpansOnALongLineEndTheirValuesAlike) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  const std::vector<std::string> pieces = {"`password=hunter2xyz` and", "`token=abc123def`,",
                                           "see (`max_tokens: 4096`), a", "api_key=s3cr3t`s fine`"};
  std::string line;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    for (const std::string& piece : pieces) {
      line += piece + " ";
      expected += plugin.redact_text(piece) + " ";
    }
  }
  EXPECT_EQ(plugin.redact_text(pieces[0]), "`password=[SEC]` and");
  EXPECT_EQ(plugin.redact_text(pieces[3]), "api_key=[SEC] fine`");
  EXPECT_EQ(plugin.redact_text(line), expected);
  EXPECT_EQ(plugin.redact_text("intro `\npassword=abc`def\nnext password=ghi`jkl\n\n`token=zzz`q token=yy`y"),
            "intro `\npassword=[SEC]`def\nnext password=[SEC]`jkl\n\n`token=[SEC]`q token=[SEC]");
  EXPECT_EQ(plugin.redact_text("a `b\n`password=x1`y password=x2`y\n  \npassword=x3`y `password=x4`y"),
            "a `b\n`password=[SEC] password=[SEC]`y\n  \npassword=[SEC] `password=[SEC]");
}

// A value that looks a secret up where a program keeps it (the environment) names the place, not
// the secret: the lookup stays whole, in code and in code quoted in a string of JSON (whose
// escaped quotes a mask would break). A value that merely begins like such a place is a value.
TEST(PrivacyPlugin, EnvironmentLookupsAreNoSecrets) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (
      const std::string text : {
          R"(SECRET_KEY = os.environ["SECRET_KEY"])",
          "SECRET_KEY = os.environ['SECRET_KEY']",
          R"(SECRET_KEY = os.environ.get("SECRET_KEY", "dev"))",
          R"(DB_PASSWORD = os.getenv("DB_PASSWORD"))",
          R"(api_key = getenv("API_KEY");)",
          "const token = process.env.GITHUB_TOKEN || \"\";",
          R"(const token = process.env["GITHUB_TOKEN"];)",
          "const apiKey = import.meta.env.VITE_API_KEY;",
          R"(const apiKey = Deno.env.get("API_KEY");)",
          "password = ENV['DB_PASSWORD']",
          "password = ENV.fetch('DB_PASSWORD')",
          R"(String password = System.getenv("DB_PASSWORD");)",
          R"(password := os.Getenv("DB_PASSWORD"))",
          R"(let token = std::env::var("TOKEN")?;)",
          R"(string secret = Environment.GetEnvironmentVariable("APP_SECRET");)",
          "token: env(SECRET)",
          R"(OPENAI_API_KEY = os.environ["OPENAI_API_KEY"])",
          "--api-key=process.env.KEY",
          R"({"text": "## Example\n```python\nimport os\n\nSECRET_KEY = os.environ[\"SECRET_KEY\"]\n```\n"})",
          // Variables of a shell or a template, as before.
          "password: ${DB_PASSWORD}",
          "password=$DB_PASSWORD",
          "token: ${{ secrets.GITHUB_TOKEN }}",
      }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> secrets = {
      {"password = envelope42", "password = [SEC]"},
      {"password = env_x9secret", "password = [SEC]"},
      {"token = environment9x", "token = [SEC]"},
      {"password = getenvX1", "password = [SEC]"},
      {"OPENAI_API_KEY=envK3y9", "OPENAI_API_KEY=[LLMKEY]"},
  };
  for (const Case& c : secrets) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// A URL whose password a program or its writer masked already (Celery prints its broker so)
// holds no secret and stays as written; a password beside such a mask is still masked.
TEST(PrivacyPlugin, UrlPasswordsMaskedAlreadyStay) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const std::string text : {
           "- ** ---------- .> transport:   filesystem://:**@localhost//",
           "[2026-12-15 12:01:24,724: INFO/MainProcess] Connected to amqp://guest:**@127.0.0.1:5672//",
           "broker: redis://:***@cache:6379/0",
           "postgres://app:xxx@db:5432/shop",
           "https://deploy:XXXXXXXX@git.example.com/r.git",
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
  }
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> secrets = {
      {"Connected to amqp://guest:gu3st@127.0.0.1:5672//", "Connected to amqp://guest:[SEC]@127.0.0.1:5672//"},
      {"amqp://guest:**x@rabbit//", "amqp://guest:[SEC]@rabbit//"},
      {"amqp://guest:*a*@rabbit//", "amqp://guest:[SEC]@rabbit//"},
      {"https://ci:xx@git.example.com/r.git", "https://ci:[SEC]@git.example.com/r.git"},
      {"https://ci:xxy@git.example.com/r.git", "https://ci:[SEC]@git.example.com/r.git"},
      {"redis://:**pw@cache:6379", "redis://[DBCRED]@cache:6379"},
  };
  for (const Case& c : secrets) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// A mask covers the value and nothing of the string it is written in: a backslash that escapes the
// quote after the value, the quote that closes the string around a command line and the operator
// of a shell expansion stay, and an escaped quote inside a quoted value does not end it. Where the
// bytes are the value's own (a backslash in a shell's single quotes, a quote with no string open
// before it), they are masked with it.
TEST(PrivacyPlugin, MasksKeepTheStringAroundTheValue) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"text": "password=hunter2\" next"})", R"({"text": "password=[SEC]\" next"})"},
      {R"({"text": "run --password=hunter2\"", "x": 1})", R"({"text": "run --password=[SEC]\"", "x": 1})"},
      {R"({"args": "deploy --password hunter2", "b": 2})", R"({"args": "deploy --password [SEC]", "b": 2})"},
      {R"({"password": "abc\"def", "user": "bob"})", R"({"password": "[SEC]", "user": "bob"})"},
      {R"({"name": "DB_PASSWORD", "value": "abc\"def"})", R"({"name": "DB_PASSWORD", "value": "[SEC]"})"},
      {R"({"cmd": "mysql -u app -phunter2\" x"})", R"({"cmd": "mysql -u app -p[SEC]\" x"})"},
      {R"({"cmd": "curl -u bob:pw9x\" https://x"})", R"({"cmd": "curl -u bob:[SEC]\" https://x"})"},
      {R"({"text": "OPENAI_API_KEY=abc123\" x"})", R"({"text": "OPENAI_API_KEY=[LLMKEY]\" x"})"},
      {"echo '--password hunter2' | sh", "echo '--password [SEC]' | sh"},
      {"PASSWORD=${DB_PASSWORD:-hunter2}", "PASSWORD=${DB_PASSWORD:-[SEC]}"},
      // The value's own bytes.
      {R"(password='abc\')", "password='[SEC]'"},
      {R"(tool --password ab"cd x)", "tool --password [SEC] x"},
      {R"(password="abc\\" x)", R"(password="[SEC]" x)"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
  // An expansion's message, its alternative, an empty fallback and a variable are none.
  for (const std::string text : {"${DB_PASSWORD:?must be set}", "${DB_PASSWORD:+--auth}", "${DB_PASSWORD:-}",
                                 "${DB_PASSWORD:-$FALLBACK_PW}", "${DB_PASSWORD:-${VAULT_PW}}"}) {
    EXPECT_EQ(plugin.redact_text(text), text);
  }
}

// redis-server's password flag, on a command line and as the items of a compose file's list;
// a MySQL or MariaDB user's password in the statement that sets it, as the server's general and
// slow logs record it. The quotes and what follows stay. Not a password: a flag without its
// value, a variable, a listing's stand-in, the hash that "IDENTIFIED BY PASSWORD" and
// "IDENTIFIED ... AS" give, a log's own stand-in, a format's slot, a template, and prose.
TEST(PrivacyPlugin, RedisAndSqlUserPasswords) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(    command: ["redis-server", "--requirepass", "OVwlcGqgovW7fQp0Do"])",
       R"(    command: ["redis-server", "--requirepass", "[SEC]"])"},
      {"redis-server --requirepass OVwlcGqgovW7fQp0Do --port 6380",
       "redis-server --requirepass [SEC] --port 6380"},
      {"redis-server --requirepass=OVwlcGq9", "redis-server --requirepass=[SEC]"},
      {"args: ['--password', 'x9Secret1', '-v']", "args: ['--password', '[SEC]', '-v']"},
      {"\t\t     4 Query\tCREATE USER 'app'@'localhost' IDENTIFIED BY 'AppPassw0rd!'",
       "\t\t     4 Query\tCREATE USER 'app'@'localhost' IDENTIFIED BY '[SEC]'"},
      {"CREATE USER 'app'@'localhost' IDENTIFIED BY 'AppPassw0rd!';\nSELECT 1;",
       "CREATE USER 'app'@'localhost' IDENTIFIED BY '[SEC]';\nSELECT 1;"},
      {"ALTER USER 'root'@'localhost' IDENTIFIED WITH mysql_native_password BY \"r00t!Pw\";",
       "ALTER USER 'root'@'localhost' IDENTIFIED WITH mysql_native_password BY \"[SEC]\";"},
      {"GRANT ALL ON shop.* TO 'app'@'%' IDENTIFIED BY 'It''s\\'9x' WITH GRANT OPTION",
       "GRANT ALL ON shop.* TO 'app'@'%' IDENTIFIED BY '[SEC]' WITH GRANT OPTION"},
      {"create or replace user app identified by 'pw9x', bob identified by 'pw8y';",
       "create or replace user app identified by '[SEC]', bob identified by '[SEC]';"},
      {"CREATE USER 'app'@'%'\n  IDENTIFIED BY 'AppPassw0rd!';",
       "CREATE USER 'app'@'%'\n  IDENTIFIED BY '[SEC]';"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
    EXPECT_TRUE(plugin.detect(slice_of(c.input)).claims) << c.input;
  }
  for (const std::string text : {
           "redis-server --requirepass\n  Require clients to issue AUTH",
           R"(command: ["redis-server", "--requirepass", "${REDIS_PASSWORD}"])",
           R"(redis-server --requirepass "$REDIS_PASSWORD")",
           "  --requirepass <password>  Require AUTH",
           "redis-server --requirepass PASSWORD",
           "# requirepass foobared",
           R"(["--no-password", "--verbose"])",
           "CREATE USER 'app'@'localhost' IDENTIFIED BY PASSWORD "
           "'*6BB4837EB74329105EE4568DDA7DC67ED2CA2AD9';",
           "ALTER USER 'app'@'%' IDENTIFIED WITH mysql_native_password AS "
           "'*6BB4837EB74329105EE4568DDA7DC67ED2CA2AD9'",
           "CREATE USER 'app'@'localhost' IDENTIFIED VIA unix_socket;",
           "CREATE USER 'app'@'%' IDENTIFIED BY <secret>",
           "CREATE USER 'app'@'%' IDENTIFIED BY ''",
           R"(cur.execute("CREATE USER %s IDENTIFIED BY '%s'" % (user, pw)))",
           "CREATE USER '{{ app_user }}'@'%' IDENTIFIED BY '{{ app_password }}';",
           "CREATE USER 'app'@'%' IDENTIFIED BY '****';",
           // an ellipsis in prose that names the clause
           "`CREATE USER`, `ALTER USER` and `GRANT`, a PostgreSQL role's `PASSWORD '...'` and the like",
           "GRANT ALL TO app IDENTIFIED BY '\u2026';",
           "error: the row identified by 'order-42' is locked",
           "CREATE USER 'a'@'%'; SELECT 'the user identified by ''x''' AS note;",
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
}

// A flag's listing is told by what stands before it on its line, read back only as far as it
// decides: blanks of any length, ASCII or wider, before a short form, a word far before it, and
// a line of thousands of flags quoted in code spans, each masked as it is on a line of its own.
TEST(PrivacyPlugin, OptionListingsAreToldAlikeOnLongLines) {
  const std::string listing = "-W, --password   force password prompt";
  const std::string masked = "-W, --password   [SEC] password prompt";
  const std::string blanks(1000, ' ');
  std::string wide_blanks;
  for (int i = 0; i < 300; ++i) wide_blanks += "\u3000";
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(300, ' ') + listing, std::string(300, ' ') + listing},
      {blanks + "x" + std::string(600, ' ') + listing, blanks + "x" + std::string(600, ' ') + masked},
      {std::string(700, ' ') + "-W," + std::string(600, ' ') + "--password   force password prompt",
       std::string(700, ' ') + "-W," + std::string(600, ' ') + "--password   force password prompt"},
      {"x" + blanks + blanks + "--password   force password prompt",
       "x" + blanks + blanks + "--password   [SEC] password prompt"},
      {wide_blanks + listing, wide_blanks + listing},
      {"ab" + wide_blanks + listing, "ab" + wide_blanks + masked},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input.size();

  const std::vector<std::string> pieces = {"`--password   force password prompt`", "`" + listing + "`",
                                           "run --password  hunter2 now"};
  std::string line;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    for (const std::string& piece : pieces) {
      line += piece + " ";
      expected += plugin.redact_text(piece) + " ";
    }
  }
  EXPECT_EQ(plugin.redact_text(pieces[2]), "run --password  [SEC] now");
  EXPECT_EQ(plugin.redact_text(line), expected);
}

// PostgreSQL's role passwords as psql echoes a script and the server logs it (log_statement=all:
// a statement of one option a line continues on the lines after its head), the password lines of
// a redis.conf (CONFIG REWRITE writes them quoted) and the password redis-cli is given. The
// quotes and what follows stay. Not a password: the stored form pg_dumpall writes, NULL, a
// template, the empty password, a string of an ordinary statement, a commented directive, a
// variable, a stand-in, prose, redis-cli's own warning and option listing, --askpass.
TEST(PrivacyPlugin, PostgresRolesRedisConfigAndRedisCli) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CREATE ROLE app_rw WITH LOGIN PASSWORD 'Qx7!vLm2Rt9w';\nCREATE ROLE\n",
       "CREATE ROLE app_rw WITH LOGIN PASSWORD '[SEC]';\nCREATE ROLE\n"},
      {"CREATE USER report ENCRYPTED PASSWORD 'r3p0rt-Kd8s' VALID UNTIL '2027-01-01';",
       "CREATE USER report ENCRYPTED PASSWORD '[SEC]' VALID UNTIL '2027-01-01';"},
      {"2026-12-15 11:45:11.771 UTC [24480] LOG:  statement: ALTER ROLE app_rw PASSWORD 'N3w-Pw9xZq';",
       "2026-12-15 11:45:11.771 UTC [24480] LOG:  statement: ALTER ROLE app_rw PASSWORD '[SEC]';"},
      {"ALTER USER report WITH PASSWORD 'Zk2Lp8Vx4c';", "ALTER USER report WITH PASSWORD '[SEC]';"},
      {"2026-12-15 11:45:11.778 UTC [24480] LOG:  statement: CREATE ROLE analyst\n\t  LOGIN\n\t  PASSWORD "
       "'An4lyst-Pw7q';\n",
       "2026-12-15 11:45:11.778 UTC [24480] LOG:  statement: CREATE ROLE analyst\n\t  LOGIN\n\t  PASSWORD "
       "'[SEC]';\n"},
      {"2026-12-15 11:45:11.782 UTC [24480] STATEMENT:  CREATE ROLE bad PASSWORD 'x' PASSWORD 'y';",
       "2026-12-15 11:45:11.782 UTC [24480] STATEMENT:  CREATE ROLE bad PASSWORD '[SEC]' PASSWORD '[SEC]';"},
      {"# Generated by CONFIG REWRITE\nrequirepass \"Vq8sLx2Mw9Rz\"\nmasterauth \"Mz4Tq7Wp1Ks\"\n",
       "# Generated by CONFIG REWRITE\nrequirepass \"[SEC]\"\nmasterauth \"[SEC]\"\n"},
      {"requirepass foobared\r\n  masterauth s3cr3t-Pw  \n", "requirepass [SEC]\r\n  masterauth [SEC]  \n"},
      {"+ redis-cli -p 6391 -a Vq8sLx2Mw9Rz ping\nWarning: Using a password with '-a' or '-u' option on the "
       "command line interface may not be safe.\nPONG\n",
       "+ redis-cli -p 6391 -a [SEC] ping\nWarning: Using a password with '-a' or '-u' option on the "
       "command line interface may not be safe.\nPONG\n"},
      {"+ redis-cli -p 6391 --user default --pass Vq8sLx2Mw9Rz --no-auth-warning info server",
       "+ redis-cli -p 6391 --user default --pass [SEC] --no-auth-warning info server"},
      {"$ redis-cli -h cache.internal -a 'Kx8#vT2!qLm' ping", "$ redis-cli -h cache.internal -a '[SEC]' ping"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
    EXPECT_TRUE(plugin.detect(slice_of(c.input)).claims) << c.input;
  }
  for (const std::string text : {
           "ALTER ROLE app_rw WITH NOSUPERUSER INHERIT LOGIN PASSWORD 'SCRAM-SHA-256$4096:BN6oYxu8XLCId2iNQiZtcw=="
           "$eHD0EjHAiCb4nHLY7HLYHNO6ooDO8XX3pyDb4D7shaE=:SxOxTUVpDsaR4zIPzyF7qUhC8ah+qNKISc7Mu++HNws=';",
           "ALTER ROLE old WITH LOGIN PASSWORD 'md5a3556571e93b0d20722ba62be61e8c2d';",
           "ALTER ROLE analyst PASSWORD NULL;",
           "CREATE ROLE app LOGIN PASSWORD '{{ app_password }}';",
           "CREATE ROLE app LOGIN PASSWORD '';",
           "UPDATE users SET note = 'reset password ''x''' WHERE id = 4;",
           "CREATE ROLE a;\nSELECT 'the password ''abc''' AS hint;",
           "\\password app_rw",
           "ALTER USER 'app'@'%' PASSWORD EXPIRE INTERVAL 90 DAY;",
           "CREATE ROLE name [ [ WITH ] option [ ... ] ]\n\nwhere option can be:\n\n"
           "      SUPERUSER | NOSUPERUSER\n    | [ ENCRYPTED ] PASSWORD 'password' | PASSWORD NULL\n",
           "# requirepass foobared",
           "# masterauth <master-password>",
           "masterauth <master-password>",
           "requirepass \"\"",
           "requirepass ${REDIS_PASSWORD}",
           "requirepass \"{{ redis_password }}\"",
           "requirepass is just a compatibility layer",
           "masteruser replica-user",
           "Warning: Using a password with '-a' or '-u' option on the command line interface may not be safe.",
           "  -a <password>      Password to use when connecting to the server.",
           "redis-cli --askpass -p 6391 ping",
           R"(redis-cli -a "$REDIS_PASSWORD" ping)",
           "redis-cli -h host -p 6379 -n 2 keys '*'",
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
}

// A value that source code computes is no secret: a call, an index, an object built or awaited, a
// member reached through "->" or "::", a member path that names a secret, a name that ";" or an
// operator follows after " = ", a name stepped by "++" before the ";", a name given to an
// object's attribute. The first lines are gcc's
// excerpts of the code at a diagnostic. A secret written in code is still one: a quoted literal, a
// name that looks drawn at random, a dotted value that no code reaches, an unspaced shell
// assignment, a name that nothing marks as code.
TEST(PrivacyPlugin, CodeExpressionsAreNoSecrets) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const std::string text : {
           "  1586 |         token = resolver(state);",
           "  1459 |     int token_socket = packet_metric();",
           "  1446 |         auto token = lookup(key);",
           "   458 |         auto token_resolver = lookup(key);",
           "    token = Foo::parse(s);",
           "    auto token = std::make_unique<Token>(kind);",
           "    token = ctx->token;",
           "    token = tokens[i];",
           "    const token = await getToken();",
           "    token = new Token(kind, text);",
           "    let token = lexer.next_token()?;",
           "    while ((token = next(p)) != NULL) {",
           "    password = getpass.getpass(\"Password: \")",
           "    api_key = settings.API_KEY",
           "    openai_api_key = settings.OPENAI_API_KEY",
           "        self.token = token",
           "    this.apiKey = apiKey;",
           "    token = next_token;",
           "    token_count = token_count + 1;",
           "   2381 |     std::uint32_t token = index++;",
           "    secret = a ? b : c;",
           "  token: getToken(),",
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> secrets = {
      {"    token = \"resolver(state)\";", "    token = \"[SEC]\";"},
      {"    token = Xk9aPq2LmN8vB4cZw7Y1;", "    token = [SEC]"},
      {"    token = Xk9aPq2LmN8vB4cZw7Y1.a0AfH6SMBxKq9z3vL8pQ", "    token = [SEC]"},
      {"secret = correct.horse.battery.staple", "secret = [SEC]"},
      {"DB_PASSWORD=hunter2; ./deploy", "DB_PASSWORD=[SEC] ./deploy"},
      {"password = hunter2", "password = [SEC]"},
      {"password = hunter2++", "password = [SEC]"},
      {"password = hunter2 # rotated", "password = [SEC] # rotated"},
      {"OPENAI_API_KEY=resolver9x", "OPENAI_API_KEY=[LLMKEY]"},
  };
  for (const Case& c : secrets) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// A declaration that gives a key named for a secret a type, or starts it with a number, a
// boolean, null or an empty string, holds no secret: TypeScript's interface fields, Python's
// annotations and dataclass fields, Rust's struct fields and parameters, a C variable. A value
// after a colon that is no type stays masked: a quoted literal, a word of a config file, a
// capitalised word with digits, a name that looks drawn at random, a long number that may be a
// PIN (a shell's statement too).
TEST(PrivacyPlugin, DeclarationsAreNoSecrets) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const std::string text : {
           "  password: string;",
           "  password: string | null;",
           "    api_key: str",
           "    password: str = \"\"",
           "    openai_api_key: str",
           "    token: Optional[str] = None",
           "    api_key: SecretStr",
           "a declaration (`password: string;`, `api_key: str`, `token: Option<String>`) is none",
           "    secret_key: String,",
           "    pub secret_key: String,",
           "    token: Option<String>,",
           "fn login(password: &str) -> bool {",
           "fn open(token: Vec<u8>) -> Result<(), Error> {",
           "    token: number = 0;",
           "  int token = 0;",
           "    token = -1",
           "PASSWORD=0",
           "  let password = null;",
           "    token = None",
           "    token = nil",
           "    secret = false;",
           "PASSWORD = \"\"",
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> secrets = {
      {"password: hunter2secret", "password: [SEC]"},
      {"  password: \"hunter2\";", "  password: \"[SEC]\";"},
      {"password: Hunter2", "password: [SEC]"},
      {"password: Welcome", "password: [SEC]"},  // a config file's value, not a type
      {"set `password: Welcome` there", "set `password: [SEC]` there"},
      {"password: string # rotated", "password: [SEC] # rotated"},
      {"token: Xk9aPq2LmN8vB4cZw7Y1", "token: [SEC]"},
      {"token: XkaPqLmNvBcZwYtRqW", "token: [SEC]"},
      {"password = 12345678", "password = [SEC]"},
      {"DB_PASSWORD=123456; ./deploy", "DB_PASSWORD=[SEC] ./deploy"},
  };
  for (const Case& c : secrets) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// Prose that names a key word or a flag gives it the next word of its sentence, its punctuation,
// a count or a type as a value (lines of this repository's own commit messages): they come back
// as written. A real-looking value after the same key words and flags, short passwords included,
// and a word given on purpose after "=" are still masked.
TEST(PrivacyPlugin, ProseAfterAKeyWordOrFlagIsNoSecret) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(    A key named for a secret given a type ("password: string;", "api_key: str",)",
       R"(    A key named for a secret given a type ("password: string;", "api_key: str",)"},
      {"    Secrets: openssl's text form of a private key, PostgreSQL role passwords, redis.conf",
       "    Secrets: openssl's text form of a private key, PostgreSQL role passwords, redis.conf"},
      {"    redis-cli takes after -a or --pass are masked. The stored form pg_dumpall writes (SCRAM,",
       "    redis-cli takes after -a or --pass are masked. The stored form pg_dumpall writes (SCRAM,"},
      {"    Secrets: a mask keeps the string around it, and redis-server's --requirepass and a SQL",
       "    Secrets: a mask keeps the string around it, and redis-server's --requirepass and a SQL"},
      {"    - --requirepass takes its value like --password, also as the next quoted item",
       "    - --requirepass takes its value like --password, also as the next quoted item"},
      {"    The passes at the end of a run read one table entry per reference token: the",
       "    The passes at the end of a run read one table entry per reference token: the"},
      {"    token authorization headers, .netrc passwords, the MySQL clients' -p and sshpass -p, MYSQL_PWD,",
       "    token authorization headers, .netrc passwords, the MySQL clients' -p and sshpass -p, MYSQL_PWD,"},
      {"    and value, a log's date after 'Executing with tokens:'), and leaves counts (max_tokens: 4096),",
       "    and value, a log's date after 'Executing with tokens:'), and leaves counts (max_tokens: 4096),"},
      // A changelog names a patch before what it does.
      {"  * less-long-token-noise.patch: Make less noise when encountering",
       "  * less-long-token-noise.patch: Make less noise when encountering"},
      // A workflow's permissions say what its token may do.
      {"    permissions:\n      id-token: write\n      contents: read\n",
       "    permissions:\n      id-token: write\n      contents: read\n"},
      // The same key words and flags with a secret after them.
      {"$ redis-cli -h cache.internal -a hunter2 ping", "$ redis-cli -h cache.internal -a [SEC] ping"},
      {"redis-server --port 6380 --requirepass s3cr3t", "redis-server --port 6380 --requirepass [SEC]"},
      {"redis-server --requirepass=and", "redis-server --requirepass=[SEC]"},
      {"mysql -u root -pMyPass shop", "mysql -u root -p[SEC] shop"},
      {"sshpass -p hunter2 ssh deploy@host", "sshpass -p [SEC] ssh deploy@host"},
      {"token: ghp_Xk9aPq2LmN8vB4cZw7Y1tRqWeU3oIpAs", "token: [GHTOK]"},
      {"api_key: sk-proj-Xk9aPq2LmN8vB4cZw7Y1tRqWeU3oIpAsDf6G", "api_key: [LLMKEY]"},
      {"password: Hunter2", "password: [SEC]"},
      {"password: string\"x", "password: [SEC]\"x"},
      {"(max_tokens: 4096), password: 123456", "(max_tokens: 4096), password: [SEC]"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const Case& c : cases) EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
}

// openssl's text form of a private key ("openssl pkey -text -noout" of a 512-bit RSA key, of
// EC and DH keys): each private number's bytes become one "[PK]" under its field; the modulus,
// the public exponent and the public values stay, and so does all of a public key's text form
// and a field of that name outside a key. The whole-input pass does the same.
TEST(PrivacyPlugin, OpensslKeyTextLosesItsPrivateNumbers) {
  const std::string rsa =
      "Private-Key: (512 bit, 2 primes)\n"
      "modulus:\n"
      "    00:c4:1e:6f:1a:07:7f:42:e0:6a:9e:27:13:7d:de:\n"
      "    5b:d6:9c:a3:81:e0:3d:82:a9:de:90:45:eb:16:06:\n"
      "    9b:a1:67:2e:76:73:4c:90:db:e8:5f:4d:9d:49:02:\n"
      "    6e:7b:2e:94:71:5a:58:62:d9:c0:f2:01:be:e9:69:\n"
      "    62:08:3d:05:4b\n"
      "publicExponent: 65537 (0x10001)\n"
      "privateExponent:\n"
      "    1c:05:8d:32:56:e7:e4:12:54:a9:8c:43:c8:b4:40:\n"
      "    c3:05:56:87:74:16:d5:d8:97:a8:5d:95:1d:6c:8c:\n"
      "    48:1f:49:7b:de:d0:a2:23:06:7a:eb:6d:e0:1b:37:\n"
      "    50:95:9e:f1:19:81:6b:d1:a7:36:b3:13:07:21:d2:\n"
      "    43:9a:6c:a1\n"
      "prime1:\n"
      "    00:ff:60:23:6b:ba:f0:f5:8e:75:0f:a5:8f:7a:5d:\n"
      "    4c:ec:e3:09:b9:a4:6b:59:d1:fb:5c:08:5c:d6:f5:\n"
      "    70:22:cd\n"
      "prime2:\n"
      "    00:c4:99:33:a6:a1:fb:c5:b5:58:7a:13:9e:0e:26:\n"
      "    0e:b8:c2:77:0b:4c:12:3e:37:79:45:66:fc:52:0f:\n"
      "    80:38:77\n"
      "exponent1:\n"
      "    1a:55:69:91:a4:57:50:9a:fe:0b:3d:01:4c:96:ee:\n"
      "    65:c7:0b:ab:ae:fe:ba:e6:62:4b:1d:39:a5:98:ed:\n"
      "    95:49\n"
      "exponent2:\n"
      "    16:dc:8d:e2:11:b2:1a:72:95:20:55:09:ab:31:87:\n"
      "    c2:ba:72:67:70:e8:2a:2d:ff:3f:2f:d3:a5:a3:41:\n"
      "    d0:cf\n"
      "coefficient:\n"
      "    00:84:fc:64:10:ea:e8:0f:b6:b6:89:bf:46:e6:55:\n"
      "    b7:83:7f:25:60:98:3b:cc:18:f2:05:83:8b:95:eb:\n"
      "    bd:21:2c\n";
  const std::string rsa_masked =
      "Private-Key: (512 bit, 2 primes)\n"
      "modulus:\n"
      "    00:c4:1e:6f:1a:07:7f:42:e0:6a:9e:27:13:7d:de:\n"
      "    5b:d6:9c:a3:81:e0:3d:82:a9:de:90:45:eb:16:06:\n"
      "    9b:a1:67:2e:76:73:4c:90:db:e8:5f:4d:9d:49:02:\n"
      "    6e:7b:2e:94:71:5a:58:62:d9:c0:f2:01:be:e9:69:\n"
      "    62:08:3d:05:4b\n"
      "publicExponent: 65537 (0x10001)\n"
      "privateExponent:\n    [PK]\n"
      "prime1:\n    [PK]\n"
      "prime2:\n    [PK]\n"
      "exponent1:\n    [PK]\n"
      "exponent2:\n    [PK]\n"
      "coefficient:\n    [PK]\n";
  const std::string ec_public_values =
      "pub:\n"
      "    04:d3:42:9c:8e:b2:3a:58:b8:b7:29:9d:9f:79:8a:\n"
      "    0b:ce:41:4c:79\n"
      "ASN1 OID: prime256v1\n"
      "NIST CURVE: P-256\n";
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {rsa, rsa_masked},
      {"$ openssl pkey -in app.key -text -noout\n" + rsa + "$ ls\n",
       "$ openssl pkey -in app.key -text -noout\n" + rsa_masked + "$ ls\n"},
      {"Private-Key: (256 bit)\npriv:\n    4f:6f:fa:36:77:50:50:53:c7:02:c9:7d:26:6d:d9:\n    c8:0d\n" +
           ec_public_values,
       "Private-Key: (256 bit)\npriv:\n    [PK]\n" + ec_public_values},
      {"DH Private-Key: (2048 bit)\nprivate-key:\n    00:b4:67:cf:ef:c6:ce:e6:f3:3e:8d:eb:29:e5:af:\r\n"
       "    0a:18:e0:65:0b:6e:bb:db:59:cc:54:63:63:69\r\npublic-key:\n    60:37:9d:f1\nGROUP: ffdhe2048\n",
       "DH Private-Key: (2048 bit)\nprivate-key:\n    [PK]\r\npublic-key:\n    60:37:9d:f1\nGROUP: ffdhe2048\n"},
      // A toy key writes a small number on its field's line.
      {"Private-Key: (16 bit, 2 primes)\nmodulus: 52891 (0xce9b)\npublicExponent: 65537 (0x10001)\n"
       "privateExponent: 9473 (0x2501)\nprime1: 233 (0xe9)\n",
       "Private-Key: (16 bit, 2 primes)\nmodulus: 52891 (0xce9b)\npublicExponent: 65537 (0x10001)\n"
       "privateExponent: [PK]\nprime1: [PK]\n"},
  };
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  const vantrel::SecretGuard& guard = *plugin.secret_guard();
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.redact_text(c.input), c.expected) << c.input;
    EXPECT_EQ(guard.redact_spanning(c.input), std::optional<std::string>(c.expected)) << c.input;
    // Read a line at a time, some line shows the mark that sends the text to redact_spanning.
    const std::vector<std::string_view> parts = line_parts(c.input);
    EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                            [&](std::string_view part) { return guard.marks_spanning_secret(part); }))
        << c.input;
  }
  for (const std::string& text : {
           "Public-Key: (256 bit)\n" + ec_public_values,
           std::string("        Subject Public Key Info:\n            Public Key Algorithm: rsaEncryption\n"
                       "                Public-Key: (512 bit)\n                Modulus:\n"
                       "                    00:c4:1e:6f:1a:07:7f:42:e0:6a:9e:27:13:7d:de:\n"
                       "                Exponent: 65537 (0x10001)\n"),
           std::string("primes found:\nprime1:\n    00:ff:60:23\n"),
           std::string("the Private-Key: header opens openssl's dump\nprime1:\n    00:ff:60:23\n"),
           std::string("Private-Key: (256 bit)\n\npriv:\n    4f:6f:fa:36\n"),
       }) {
    EXPECT_EQ(plugin.redact_text(text), text);
    EXPECT_FALSE(guard.redact_spanning(text).has_value()) << text;
  }
}

TEST(PrivacyPlugin, TextWithoutSecretsIsUnclaimedAndUnchanged) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  for (const std::string text :
       {"", "plain log line 12:00 ok", "the token bucket refilled", "AKIA is not a key",
        "see https://example.com/docs", "eyJ alone", "-----BEGIN PUBLIC KEY-----",
        // A user name alone, a port, a user and group id.
        "postgres://indexer@db.internal:5432/search", "ssh://git@host:2222/r.git", "http://127.0.0.1:8080/x",
        "docker run -u 1000:1000 img", "sudo -u postgres psql", "a follow-up: see x:y",
        // File names and locations.
        "src/auth/token.cpp:12:3: error: 'jwt' was not declared",
        // Entry points: a module's dotted path, then the name of an object in it.
        "console_scripts = mytool.password.cli:main",
        "    completer: googlecloudsdk.command_lib.secrets.completers:SecretsCompleter",
        "app.token.handlers:TokenHandler.run", "detect-secrets = detect_secrets.main:main",
        // A declaration in source code held in a string.
        R"({"description": "class User:\n    id: str\n    password: str\n\ndef f(): pass"})",
        // A conditional expression's branches, and a null pointer.
        "auto p = c ? o.token : nullptr;", "const t = ok ? res.token : fallbackValue;", "token: undefined",
        // Words in a string whose line ends are escaped: each ends at its line's escaped end.
        R"({"    permissions:\n      id-token: write\n      contents: read\n",)",
        R"("    leaves counts (max_tokens: 4096), and per reference token: the\n")",
        "detect-secrets-hook = detect_secrets.pre_commit_hook:main", "pyrsa-keygen = rsa.cli:keygen",
        // The names secrets are kept under in a secret store.
        "--authorizer-token-secret-version=projects/myproj/secrets/admin-pat/versions/1",
        "DB_PASSWORD_SECRET=projects/p/secrets/db-password/versions/latest",
        "secret_arn: arn:aws:secretsmanager:eu-west-1:123456789012:secret:prod/db-AbCdEf",
        "token=arn:aws:ssm:us-east-1:123456789012:parameter/app/token",
        "token.py: In function 'f':", "worker_token_impl.c:811:16: warning",
        "In file included from src/tables/token_reader.cc:4:", "/etc/app/secrets: permission denied",
        "\tat com.example.TokenService.check(TokenService.java:42)", "    at verify (/app/src/token.js:10:5)",
        // Prose after a secret word.
        "+    # token: take the first", "invalid token: unexpected end of input",
        "// The user information of any scheme's URL, when it holds a password: scheme, user name,",
        "TokenExpiredError: jwt expired",
        // A value that only says whether there is a secret.
        "Access denied for user 'ghost'@'localhost' (using password: YES)", "token: null", "secret=false",
        // What an error message says is wrong with it.
        "error: password: required", "Error: token: missing.", "2024-01-01 ERROR auth token=expired user=bob",
        // A program's option listing: the words after an option describe it.
        "  -W, --password           force password prompt (should happen automatically)",
        "  -w, --no-password        never prompt for password",
        "  --connect-expired-password \n                      Notify the server that this client",
        // A flag that switches a password on or off takes no value: the next word is another
        // option, prose, or nothing.
        "There have been some changes to --disabled-password and --disabled-login,",
        "adduser --disabled-password --gecos '' deploy", "sudo adduser --disabled-password deploy",
        "psql --no-password -h db shop", "systemd-ask-password --ask-password now", "mysqld --skip-password x",
        "ends with --disabled-password",
        // Usage texts' stand-ins for a value (wget, rsync, curl --help).
        "       --password=PASS             set both ftp and http password to PASS",
        "--password-file=FILE     read daemon-access password from FILE",
        " -u, --user <user:password> Server user and password", "deploy --token TOKEN",
        "usage: ansible-playbook [-h] [--version] [-v] [--private-key PRIVATE_KEY_FILE]",
        // The id CloudFormation gives a request, in a handler message and an event.
        "HandlerErrorCode: InvalidRequest (RequestToken: 9a3f1c2e-4b5d-4e6f-8a7b-1c2d3e4f5a6b)",
        R"({"ClientRequestToken": "Console-UpdateStack-7f1c2e3d-4b5a-4c6d-8e7f-9a0b1c2d3e4f"})",
        // A key word ending its line takes nothing from the next one.
        "volumes:\n  secret:\n    defaultMode: 420", "Executing with tokens:\n2015-10-17 15:38:01,573 INFO x",
        // Counts, scheme words, endpoints and object descriptions beside a key word.
        "max_tokens: 4096", R"({"prompt_tokens": 12, "total_tokens": 40})", R"({"token_type": "Bearer"})",
        "token_endpoint: https://auth.example.com/oauth2/token", "password_reset_url: https://x.example/reset",
        "token=Token{a64f992 ActivityRecord{5d3e1 u0 com.example/.Main t42}}", "<max_tokens>4096</max_tokens>",
        "a1b2c3d token: refresh 5 minutes",
        // A key word as one segment of a name joined by colons, a number the next segment.
        R"({"key":"search:token:34734","hit":true})", "GET session:token:8812 -> miss",
        // Facts about a secret: when it changed or expires, how long it is, which rules and version
        // apply, as a number, a boolean, null, a date or time, or a duration.
        R"({"account_locked":true,"password_last_changed":0})", R"({"password_expired":"N"})",
        "password_expires_at: 2024-05-01T10:00:00Z", R"(password_expires_at: "2024-05-01 10:00:00.5+02:00")",
        "PASSWORD_POLICY=2", "token_expires_in: 1h30m", R"({"tokenExpiresIn": "90 days"})",
        "token_max_age: PT12H", "secret_version: 4", "api_key_created_at: 2023-01-02",
        "<password_last_changed>1700000000</password_last_changed>",
        // The name of a secret's kind, encryption or header (Python's email package, postgresql.conf).
        "    token_type = 'unstructured'", "#password_encryption = scram-sha-256\t# scram-sha-256 or md5",
        "auth_token_header = X-Auth-Token",
        // Shapes that are no token: a name, a word in capitals, a variable, a prompt.
        "pip install sk-learn-extensions-for-pipelines", "pod sk-payment-gateway-deployment-7f9c8d6b5-x2x4z",
        "xoxo-gossip-2024-season-finale-recap", "ACKNOWLEDGEMENTS_AND_THANKS_FOR_ALL_CONTRIBUTORS",
        "sk_test_helpersSuiteForTheWholeRepository", "npm_config_cache=/home/dev/.npm", "SKIPPED0123456789abcdef0123456789abcdef",
        "mysql -h db -P 3306 -u app -p shop", "sshpass -p \"$SSHPASS\" ssh h", "password reset link sent",
        R"({"auth": "none"})", "kind: ConfigMap\ndata:\n  region: eu-west-1\n", "kind: Secret\n---\ndata:\n  region: eu-west-1\n",
        "- kind: Secret\n  metadata:\n    name: s\n- data:\n    region: eu-west-1\n", "git log --show-signature sig=abc",
        R"({"name": "Accept", "value": "application/json"})", R"({"Key": "max_tokens", "Value": "4096"})",
        R"({"name": "password", "value": "   "})",
        "  - name: LOG_LEVEL\n    value: debug\n", "  - name: API_TOKEN\n    valueFrom:\n      secretKeyRef: {}\n"}) {
    EXPECT_EQ(plugin.redact_text(text), text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(text));
    EXPECT_FALSE(matched) << text;
    EXPECT_EQ(confidence, 1.0f);
  }
}

// Earlier steps shield their text from later detectors: a key block is gone before any other
// detector looks inside it, and a value already turned into "[AWSKEY]" is no value for the
// generic assignment detector.
TEST(PrivacyPlugin, EarlierPlaceholdersShieldTheirText) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  EXPECT_EQ(plugin.redact_text("secret_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), "secret_key=[AWSKEY]");
  const std::string inside =
      "-----BEGIN PRIVATE KEY-----\npassword=abc AKIAIOSFODNN7EXAMPLE\n-----END PRIVATE KEY-----";
  EXPECT_EQ(plugin.redact_text(inside), "[PK]");
}

// The whole-input pass takes the blocks that span lines and nothing else.
TEST(PrivacyPlugin, SpanningPassRedactsKeyBlocksOnly) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  const vantrel::SecretGuard& guard = *plugin.secret_guard();
  EXPECT_EQ(guard.redact_spanning("a\n" + kPemBlock + "\npassword=x\n" + kPemBlock),
            std::optional<std::string>("a\n[PK]\npassword=x\n[PK]"));
  EXPECT_FALSE(guard.redact_spanning("password=x AKIAIOSFODNN7EXAMPLE").has_value());
  // A block whose end marker never comes (a paste cut short): the marker, its headers, the blank
  // line after them and its body lines go; the first line that is none of these stays.
  EXPECT_EQ(guard.redact_spanning("a\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                                  "DEK-Info: AES-128-CBC,2F6A1C9E\n\nMIIEowIBAAKCAQEAu1SU1LfVLPHC\n"
                                  "VTLw7onLRnrq0/IzW7yWR7Qkr\ndone\n"),
            std::optional<std::string>("a\n[PK]\ndone\n"));
  EXPECT_EQ(guard.redact_spanning(R"({"key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg"})"
                                  "\nnext\n"),
            std::optional<std::string>("{\"key\": \"[PK]\nnext\n"));
  // OpenPGP armour, closed and cut short.
  EXPECT_EQ(guard.redact_spanning("a\n-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF1Ab3Cd5Ef7Gh9Ij1\n=Xq7L\n"
                                  "-----END PGP PRIVATE KEY BLOCK-----\nb"),
            std::optional<std::string>("a\n[PK]\nb"));
  EXPECT_EQ(guard.redact_spanning("-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBF1Ab3Cd5Ef7Gh9Ij1\nok"),
            std::optional<std::string>("[PK]\nok"));
  // A blank line not followed by more of the block stays with the text after it.
  EXPECT_EQ(guard.redact_spanning("-----BEGIN PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHC\n\nok"),
            std::optional<std::string>("[PK]\n\nok"));
  // OpenPGP armour without headers, cut short: the blank line after the marker, then its body.
  EXPECT_EQ(guard.redact_spanning("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n"
                                  "lQVYBGZ1Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7Ab9Cd1Ef3Gh5Ij7Kl9M\n"
                                  "n1Op3Qr5St7Uv9Wx1Yz3Ab5Cd7Ef9Gh1Ij3Kl5Mn7Op9Qr1St3Uv5Wx7Yz9Ab1Cd3\nnext\n"),
            std::optional<std::string>("[PK]\nnext\n"));
  // A key in a JSON string, closed on its line, goes with its escaped line ends.
  EXPECT_EQ(guard.redact_spanning(R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n)"
                                  R"(-----END PRIVATE KEY-----\n", "id": 7})"),
            std::optional<std::string>(R"({"private_key": "[PK]\n", "id": 7})"));
  // The markers named in code or in a file-type table hold no key: the text stays as written,
  // the lines between two of them too.
  for (const std::string& text : std::vector<std::string>{
           std::string("def scan(lines):\n    for l in lines:\n        if l.startswith(\"-----BEGIN RSA PRIVATE KEY-----\"):\n"
                       "            raise ValueError(\"private key found in config\")\n"
                       "        elif l.startswith(\"-----END RSA PRIVATE KEY-----\"):\n            pass\n"),
           std::string("<match type=\"string\" value=\"-----BEGIN PGP PRIVATE KEY BLOCK-----\" offset=\"0\"/>\n"),
           std::string("if line.startswith(\"-----BEGIN PRIVATE KEY-----\"): count += 1\n"),
       }) {
    EXPECT_FALSE(guard.redact_spanning(text).has_value()) << text;
    EXPECT_EQ(plugin.redact_text(text), text);
  }
  EXPECT_EQ(guard.redact("password=x"), std::optional<std::string>("password=[SEC]"));
  EXPECT_FALSE(guard.redact("nothing here").has_value());
}

// The markers of a key block are searched sixty-four starts at a time and the rest one by one: a
// marker is found wherever it stands, across a step's edge, in the last bytes and at the very
// end, and a marker one byte short is none.
TEST(PrivacyPlugin, SpanningPassFindsItsMarkersWhereverTheyStand) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  const vantrel::SecretGuard& guard = *plugin.secret_guard();
  for (std::size_t before = 0; before <= 140; ++before) {
    const std::string filler(before, 'x');
    for (std::size_t after : {0u, 1u, 63u, 64u, 65u}) {
      const std::string tail(after, 'y');
      EXPECT_EQ(guard.redact_spanning(filler + "\n" + kPemBlock + "\n" + tail),
                std::optional<std::string>(filler + "\n[PK]\n" + tail))
          << before << " " << after;
      EXPECT_TRUE(guard.redact_spanning(filler + "\nPrivate-Key: (256 bit)\npriv:\n    4f:6f:fa:36\n" + tail).has_value())
          << before << " " << after;
      EXPECT_FALSE(guard.redact_spanning(filler + "PRIVATE KE" + tail).has_value()) << before << " " << after;
      EXPECT_FALSE(guard.redact_spanning(filler + "Private-Key" + tail).has_value()) << before << " " << after;
    }
  }
}

// A large text is searched for both markers in one walk, a block at a time and in parts on the
// pool: a marker that starts a byte or a few before a block's or a part's edge, or runs to the
// very end, is found as in the text searched whole; one byte short of a marker is none.
TEST(PrivacyPlugin, SpanningPassFindsItsMarkersAcrossBlocksAndParts) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  const vantrel::SecretGuard& guard = *plugin.secret_guard();
  std::string filler;
  while (filler.size() < (std::size_t{5} << 18)) filler += "make[2]: Entering directory '/src/build'\n";
  const std::string open_block = "-----BEGIN PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHC\n\nok";
  const std::string key_text = "Private-Key: (256 bit)\npriv:\n    4f:6f:fa:36\n";
  const std::size_t in_block = open_block.find("PRIVATE KEY");
  std::vector<std::size_t> edges = {std::size_t{256} << 10, std::size_t{512} << 10, std::size_t{1} << 20};
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    for (std::size_t i = 1; i < parts; ++i) edges.push_back(filler.size() / parts * i);
  }
  for (const std::size_t edge : edges) {
    for (const std::size_t back : {0u, 1u, 4u, 10u, 11u, 12u}) {
      const std::size_t at = edge - back;
      const std::string before = filler.substr(0, at - in_block);
      const std::string after = std::string("\n").append(filler, at);
      EXPECT_EQ(guard.redact_spanning(before + open_block + after), std::optional<std::string>(before + "[PK]\n\nok" + after))
          << edge << " " << back;
      EXPECT_TRUE(guard.redact_spanning(filler.substr(0, at - 1) + "\n" + key_text + filler.substr(at)).has_value())
          << edge << " " << back;
      EXPECT_FALSE(guard.redact_spanning(filler.substr(0, at) + "PRIVATE KE" + filler.substr(at)).has_value())
          << edge << " " << back;
      EXPECT_FALSE(guard.redact_spanning(filler.substr(0, at) + "Private-Key" + filler.substr(at)).has_value())
          << edge << " " << back;
    }
  }
  EXPECT_TRUE(guard.redact_spanning(filler + key_text).has_value());
  EXPECT_FALSE(guard.redact_spanning(filler + "Private-Key").has_value());
}

TEST(PrivacyPlugin, LegendFromThreePlaceholders) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  PluginRun run;

  const std::string one = "Authorization: Bearer abcdef123456789";
  EXPECT_EQ(single_text(run.compress(plugin, one)), "Authorization: Bearer [BEARER]");

  const std::string two = "password=a1 token=b2";
  EXPECT_EQ(single_text(run.compress(plugin, two)), "password=[SEC] token=[SEC]");

  const std::string three =
      "DATABASE_URL=postgres://u:p@h/db\nexport GH=ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\npassword=x1";
  EXPECT_EQ(single_text(run.compress(plugin, three)),
            "[legend] [SEC]=secret-redaction [GHTOK]=github-token-redaction [DBCRED]=db-credential-redaction "
            "(irreversible)\n"
            "DATABASE_URL=postgres://[DBCRED]@h/db\nexport GH=[GHTOK]\npassword=[SEC]");
}

TEST(PrivacyPlugin, CompressAlwaysReturnsTheRedactionWithItsMetadata) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  PluginRun run;
  // Three placeholders in a short text: the legend makes the output longer than the input.
  const std::string text = "token=a token=b token=c";
  const CompressResult r = run.compress(plugin, text);
  EXPECT_GT(single_text(r).size(), text.size());
  ASSERT_TRUE(r.metadata.has_value());
  EXPECT_EQ(*r.metadata, (std::map<std::string, std::string>{{"privacy.mode", "irreversible"},
                                                             {"privacy.redacted", "true"},
                                                             {"privacy.user_rule_count", "0"}}));
  EXPECT_EQ(r.plugin, std::optional<std::string>("privacy"));
  // Compress handed detect's note (what the dispatcher does) gives the same as compress alone,
  // and a note from another plugin is not taken for a redaction.
  const Slice slice = slice_of(text);
  const vantrel::Detection detection = plugin.detect(slice);
  ASSERT_TRUE(detection.claims);
  ASSERT_NE(detection.note, nullptr);
  EXPECT_EQ(
      single_text(plugin.compress(slice, {run.engine, run.dedup, run.arena, nullptr, detection.note.get()})),
      single_text(r));
  struct Foreign final : vantrel::DetectNote {};
  const Foreign foreign;
  EXPECT_EQ(single_text(plugin.compress(slice, {run.engine, run.dedup, run.arena, nullptr, &foreign})),
            single_text(r));
  // A text without a secret is not claimed and leaves no note.
  const vantrel::Detection clean = plugin.detect(slice_of("nothing secret here"));
  EXPECT_FALSE(clean.claims);
  EXPECT_EQ(clean.note, nullptr);
}

TEST(PrivacyPlugin, UserPatternsAndAllowList) {
  TempDir dir;
  const auto patterns = dir.write(".vantrel-redact.toml",
                                  "# internal ticket ids\n"
                                  "  TICKET-\\d+  \n"
                                  "\n"
                                  "(unbalanced\n"      // does not compile
                                  "secret(?=sauce)\n"  // look-around: not in the dialect
                                  "(a+)+$\n"           // catastrophic for a backtracking engine
                                  "x*\n");             // matches the empty text everywhere
  const auto allow = dir.write(".vantrel-redact-allowlist", "# public ones\nTICKET-1\n\n");
  const PrivacyPlugin plugin = PrivacyPlugin::with_files(patterns, allow);
  EXPECT_EQ(plugin.user_rule_count(), 3u);

  EXPECT_EQ(plugin.redact_text("see TICKET-1 and TICKET-12, TICKET-2"), "see TICKET-1 and [UR], [UR]");
  // User patterns see the text after the built-in detectors.
  EXPECT_EQ(plugin.redact_text("password=TICKET-9"), "password=[SEC]");
  // Linear time whatever the pattern: 50000 "a" and a final "b" end at once with RE2.
  const std::string long_run = std::string(50000, 'a') + "b";
  EXPECT_EQ(plugin.redact_text(long_run), long_run);
  EXPECT_EQ(plugin.redact_text("aaa"), "[UR]");
  // An empty match hides nothing and leaves the text alone.
  EXPECT_EQ(plugin.redact_text("plain words"), "plain words");
  EXPECT_EQ(plugin.redact_text("xx y"), "[UR] y");

  PluginRun run;
  const CompressResult r = run.compress(plugin, "TICKET-7");
  EXPECT_EQ(single_text(r), "[UR]");
  EXPECT_EQ(r.metadata->at("privacy.user_rule_count"), "3");
}

TEST(PrivacyPlugin, MissingOrUnreadableUserFilesCountAsEmpty) {
  TempDir dir;
  EXPECT_TRUE(PrivacyPlugin::load_custom_patterns(dir.path / "absent").empty());
  EXPECT_TRUE(PrivacyPlugin::load_allowlist(dir.path).empty());  // a directory
  const auto latin1 = dir.write("latin1", "caf\xE9\n");
  EXPECT_TRUE(PrivacyPlugin::load_custom_patterns(latin1).empty());
  const auto allow = dir.write("allow", " a \n#b\na\n\n");
  EXPECT_EQ(PrivacyPlugin::load_allowlist(allow).size(), 1u);
}

namespace {

// Texts holding the literal of each detector, in the ways its expression allows.
const std::vector<std::string>& secret_samples() {
  static const std::vector<std::string> samples = {
      "AKIAIOSFODNN7EXAMPLE",
      "x ASIAY34FZKBOKMUTVV7A y",
      "AWS_SECRET_ACCESS_KEY: wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
      "gho_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
      "AUTHORIZATION : BEARER abcdefgh12",
      "a.eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJl",
      kPemBlock,
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----",
      "MySQL://root:pw@localhost/db and REDIS://u:p@r and mssql://a:b@c",
      "\"Azure_OpenAI-Api-Key\" = 'abc'",
      "huggingface_token: hf_abc",
      "xai-apikey=zz",
      "Private-Key: abc",
      "privatekey\t=\tabc",
      "--client_secret=abc --password pw --private-key k --apikey=1 --token\tt",
      "TOKEN\u00a0: v",
      "my.secret.value = 1",
      "\"passwd_password\":\"v\"",
      "tokens_file=abc",
      "worker_token_impl.c:811:16: warning",
      "git push https://oauth2:tok@gitlab.example.com/x and amqp://u:p@h",
      "curl -u a:b https://x; curl --user 'c d:e' x; curl --proxy-user=f:g x",
      "github_pat_11ABCDEFG0123456789_abcdefghij glpat-Hn3Kd8WqPz5Lm2Vx7RtY",
      "wget --ftp-password x --http-password=y",
      "STRIPE_API_KEY=sk_live_abc and private_key: xyz",
      "xoxb-123-456-abc hooks.slack.com/services/T0/B0/x sk_live_1 rk_test_2 AIza npm_ pypi-AgE SG.",
      "sk-0123456789abcdef0123 SK0123456789abcdef0123 AC0123456789abcdef0123 hvs.x hvb.y hvr.z",
      "AccountKey=abc SharedAccessKey=def ?sig=ghi &sig=jkl",
      "machine h login u password p\nAWS Secret Access Key [None]: x\nmysql -pX; mariadb -pY; sshpass -p Z",
      "MYSQL_PWD=x jdbc:oracle:thin:u/p@h {\"auth\": \"eA==\"} client-key-data: abc",
      "kind: Secret\ndata:\n  a: b\n {\"name\": \"token\", \"value\": \"v\"} <api_key>k</api_key>",
      "Authorization: Basic abcdefgh <password>p</password>",
      "- name: TOKEN\n  value: v {\"Key\": \"token\", \"Value\": \"v\"} \"ParameterValue\"",
      "redis-server --REQUIREPASS pw9 [\"--requirepass\", \"x\"] ['--api-key' , 'y']",
      "CREATE USER a IDENTIFIED BY 'b'; alter user c identified with p by \"d\"",
      "CREATE ROLE r LOGIN PASSWORD 'b'; alter role c password\t\"d\"",
      "Private-Key: (256 bit)\npriv:\n    4f:6f:fa:36\nED25519 Private-Key:\npriv:\n    29:5c",
      "requirepass x\n  MASTERAUTH \"y\"",
      "redis-cli -p 1 -a pw ping | redis-cli --pass 'q' x",
  };
  return samples;
}

}  // namespace

// The byte-pair scan decides which detectors run; it must name every detector that matches.
TEST(PrivacyPlugin, LiteralScanNamesEveryMatchingDetector) {
  const std::vector<std::string>& samples = secret_samples();
  const auto& detectors = BUILTIN_SECRET_DETECTORS();
  for (const std::string& s : samples) {
    const std::uint32_t mask = candidate_secret_detectors(s);
    for (std::size_t d = 0; d < detectors.size(); ++d) {
      if (detectors[d].find(s)) {
        EXPECT_TRUE(mask & (1u << d)) << "detector " << d + 1 << " on: " << s;
      }
    }
  }
  EXPECT_EQ(candidate_secret_detectors("nothing to see here, a plain build line [ 12%]"), 0u);
}

// The scan passes the generic assignment over where each of its key words names a file's
// location; the step itself must then redact nothing. A table of the edges (what opens the name,
// the separator, quotes, a line end, a second word), then random texts of the same pieces, where
// the scan must have passed the step over many times for the comparison to say anything.
TEST(PrivacyPlugin, FileLocationsPassOverTheGenericAssignmentOnlyWhereItRedactsNothing) {
  struct Case {
    std::string text;
    bool may_redact;
  };
  const std::vector<Case> cases = {
      {"src/auth/token_cache.cc:12:5: warning: unused", false},
      {"src\\auth\\token.cc:12:5: error", false},
      {"/token:abc123", false},
      {"a/token: s3cr3t", false},
      {"a/TOKEN_X:val /MY_PWD:v /my_pwd : v /client_secret\t: value", false},
      {"/token_a.cc:5:/token_b.cc:7:", false},
      {"x/token\n: v", false},
      {"a/token=s3cr3t", true},
      {"a/9token:x", true},
      {"a/.token:x", true},
      {"a/-token:x", true},
      {"a/'token':x", true},
      {"a/\"token\":x", true},
      {"a token:x", true},
      {"token:x", true},
      {"password=hunter2 src/token.cc:3", true},
      {"src/token.cc:3 password=hunter2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generic_assignment_may_redact(c.text), c.may_redact) << c.text;
    if (!generic_assignment_may_redact(c.text)) {
      EXPECT_FALSE(generic_assignment_redacts(c.text)) << c.text;
    }
    // The public scan still names the detector wherever its expression may match.
    if (BUILTIN_SECRET_DETECTORS()[8].find(c.text)) {
      EXPECT_TRUE(candidate_secret_detectors(c.text) & (1u << 8)) << c.text;
    }
  }
  EXPECT_TRUE(generic_assignment_redacts("a/token=s3cr3t"));

  const std::vector<std::string> pieces = {"/", "\\", "token", "secret", "_pwd", "api_key", "a", "9", ".", "_", "-",
                                           ":", "=", " ", "\t", "\"", "'", "\n", "x", "cc", "12", ",", "}"};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t passed_over = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const std::size_t count = 1 + next() % 14;
    for (std::size_t k = 0; k < count; ++k) text += pieces[next() % pieces.size()];
    if (generic_assignment_may_redact(text)) continue;
    if (candidate_secret_detectors(text) & (1u << 8)) ++passed_over;
    ASSERT_FALSE(generic_assignment_redacts(text)) << text;
  }
  EXPECT_GT(passed_over, 200u);
}

// The scan reads the text in pieces of 4096 positions, each sixteen or thirty-two positions at a
// time and the rest one by one: a literal must be found alike across a block's edge, across the
// edge of two pieces, in the last bytes and at the very end. Blanks around a sample change none
// of its detectors' tests.
TEST(PrivacyPlugin, LiteralScanAnswersAlikeWhereverTheLiteralStands) {
  constexpr std::size_t kPiece = 4096;
  for (const std::string& s : secret_samples()) {
    const std::uint32_t alone = candidate_secret_detectors(s);
    ASSERT_NE(alone, 0u) << s;
    std::vector<std::size_t> befores;
    for (std::size_t before = 0; before <= 40; ++before) befores.push_back(before);
    for (std::size_t before = kPiece - std::min(kPiece, s.size() + 2); before <= kPiece + 2; ++before)
      befores.push_back(before);
    for (const std::size_t before : befores) {
      for (std::size_t after : {0u, 1u, 15u, 16u, 17u, 40u}) {
        const std::string shifted = std::string(before, ' ') + s + std::string(after, ' ');
        EXPECT_EQ(candidate_secret_detectors(shifted), alone) << before << " + " << s << " + " << after;
      }
    }
  }
}
