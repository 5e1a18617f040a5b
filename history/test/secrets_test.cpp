// The secret tests on command lines (a table of lines that are and are not secret) and the
// redaction of captured output, private-key blocks included.
#include "history/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Secrets, CommandLines) {
    struct Case {
        const char* line;
        bool secret;
    } cases[] = {
        {"mysql -psecret", true},
        // A password given to htpasswd -b, a Vault token after login, a webhook whose
        // address is its key (in a variable named so, or anywhere).
        {"htpasswd -b .htpasswd alice s3cr3tpw", true},
        {"htpasswd -nbB alice pw", true},
        {"htpasswd -B .htpasswd alice", false},
        {"vault login s.AbCdEfGhIjKlMnOp", true},
        {"vault login -method=userpass username=bob", false},
        {"vault status", false},
        {"echo hvs.CAESIJlU9d3V2ZXJ5bG9uZ3Rva2Vu", true},
        {"export SLACK_WEBHOOK=https://hooks.slack.com/services/T000/B000/XXXXXXXX", true},
        {"curl -d x https://hooks.slack.com/services/T0/B0/abcdefgh", true},
        {"curl https://discord.com/api/webhooks/123/abcdefgh", true},
        {"curl https://hooks.slack.com/", false},
        {"WEBHOOK=$HOOK_URL ./send", false},
        {"curl -u bob:hunter2 https://x", true},
        {"export API_KEY=abc123", true},
        {"sshpass -p pw ssh h", true},
        {" ls", true},
        {"https://u:pw@h/", true},
        {"mysql -p", false},
        {"docker run -p 80:80 i", false},
        {"ssh -p 2222 h", false},
        {"--password \"$PW\"", false},
        {"git show 3f786850e387550fdab836ed7e6dc881de23001b", false},
        {"echo 123e4567-e89b-12d3-a456-426614174000", false},
        // More of the rules.
        {"", false},
        {"\tls", false},
        {"tool --password hunter2", true},
        {"tool --password ${PW}", false},
        {"tool --password $(op read op://v/i/f)", false},
        {"tool --password $(cat f)", true},
        {"tool --password=", false},
        {"mysql -p$PW", true},
        {"docker -p pw login", false},
        {"docker login -u me -p pw", true},
        {"doas sshpass -p pw ssh h", false},
        {"FOO=1 sudo time sshpass -p pw ssh h", true},
        {"curl -u bob https://x", false},
        {"wget https://x/?token=abc", true},
        {"wget https://x/?token=", false},
        {"echo pw | docker login --password-stdin", true},
        {"cat pw | docker login --password-stdin", false},
        {"gh auth login --with-token <<< tok", true},
        {"curl -H 'Authorization: Bearer x' https://x", true},
        {"aws configure set aws_secret_access_key abc", true},
        {"git push ghp_abcdefghijklmnopqrstuvwxyz0123", true},
        {"echo xAKIAABCDEFGHIJKLMNOP", false},
        {"echo =AKIAABCDEFGHIJKLMNOP", true},
        {"echo aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789", true},
        {"echo abcdefghijklmnopqrstuvwxyzabcdef", false},
        {"ls ./aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789", false},
        {"openssl rsa -passin pass:secret", true},
        {"echo eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.x", true},
        // Letters are lowered by their Unicode mapping: the Kelvin sign lowers to "k", one
        // byte in place of three, and the value is still the one after the word's "=".
        {"export API_\u212AEY=abc123", true},
        {"tool --access-\u212Aey=hunter2", true},
        {"tool --access-\u212Aey=$KEY", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history::looks_secret(c.line, {}), c.secret) << "[" << c.line << "]";
    EXPECT_TRUE(history::looks_secret("deploy --stage prod", {"  ", "STAGE PROD"}));
    // A pattern of the person's own matches whatever the case of its letters, also beyond ASCII.
    EXPECT_TRUE(history::looks_secret("echo \u041f\u0430\u0440\u043e\u043b\u044c 1",
                                      {"\u041f\u0410\u0420\u041e\u041b\u042c"}));
    EXPECT_FALSE(history::looks_secret("echo \u041f\u0430\u0440\u043e\u043b 1",
                                       {"\u041f\u0410\u0420\u041e\u041b\u042c"}));
}

// How a command line splits into words and operators: quotes, backslashes, a lone "&" inside
// a word, and operator runs (a ";" starts one but never joins one).
TEST(Secrets, ShellTokens) {
    struct Case {
        const char* line;
        const char* tokens; // the token texts, one per line; operators in brackets
    } cases[] = {
        {"a;b", "a\n[;]\nb"},
        {"a ;; b", "a\n[;]\n[;]\nb"},
        {"a ;& b", "a\n[;&]\nb"},
        {"a |& b && c", "a\n[|&]\nb\n[&&]\nc"},
        {"a|;b", "a\n[|]\n[;]\nb"},
        {"x&y 'p q'\"r\" \"s t\" u\\ v", "x&y\n'p q'\"r\"\ns t\nu\\ v"},
        {"  \t ", ""},
    };
    for (const Case& c : cases) {
        history::Shell_Token table[history::shell_tokens_max];
        int n = history::shell_tokens(c.line, table);
        std::string got;
        for (int i = 0; i < n; i++) {
            if (i) got += "\n";
            std::string t(table[i].text);
            got += table[i].is_operator ? "[" + t + "]" : t;
        }
        EXPECT_EQ(got, c.tokens) << "[" << c.line << "]";
    }
}

TEST(Secrets, RedactedOutput) {
    const std::string notice(history::secret_notice);
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"a private key, line for line",
         "before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAA\n"
         "-----END OPENSSH PRIVATE KEY-----\nafter\n",
         "before\n" + notice + "\n" + notice + "\n" + notice + "\n" + notice + "\nafter\n"},
        {"a one-line block hides only itself",
         "-----BEGIN RSA PRIVATE KEY----- abc -----END RSA PRIVATE KEY-----\nnext line",
         notice + "\nnext line"},
        {"a certificate is judged line by line",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
        {"a block that never ends", "-----BEGIN EC PRIVATE KEY-----\nx\ny",
         notice + "\n" + notice + "\n" + notice},
        {"short lines and a carriage return", "  pw=1\r\nexport TOKEN=abcdef\r\n",
         "  pw=1\r\n" + notice + "\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(history::redact_output(c.in, {}), c.out) << c.name;
}

TEST(Secrets, CommandsThatPrintSecrets) {
    struct Case {
        const char* line;
        bool prints;
    } cases[] = {
        {"   ", false},
        {"| && ;", false},
        {"sudo cat /srv/app/.env.production", true},
        {"doas FOO=1 less ~/.ssh/id_ed25519", true},
        {"cat ~/.ssh/id_rsa.pub", false},
        {"cat env", false},
        {"cat deploy/server.KEY", true},
        {"head -3 C:\\keys\\store.p12", true},
        {"kubectl get pods", false},
        {"kubectl get secret", true},
        {"kubectl -n prod get secrets db -o yaml", true},
        {"oc describe secrets/db", true},
        {"gh auth status", false},
        {"gh auth token", true},
        {"aws configure list", false},
        {"aws configure get aws_secret_access_key", true},
        {"op item list", true},
        {"op-secret read x", true},
        {"pass", true},
        {"/usr/bin/gpg2 -D notes.gpg", true},
        {"gpg --list-keys", false},
        {"security find-generic-password -s x -w", true},
        {"security list-keychains", false},
        {"vault kv get secret/db", true},
        {"vault read -field=pw x", true},
        {"ls | grep x | cat .netrc", true},
        {"C:\\tools\\pass.exe", true},
        {"OP.cmd signin", true},
        {"terraform output --show-secrets", true},
        {"tool --reveal-password=1", true},
        {"sudo -u root cat .env", false}, // after sudo an option is the command word
        {"echo hi", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history::command_prints_secret(c.line), c.prints) << c.line;
}

} // namespace
