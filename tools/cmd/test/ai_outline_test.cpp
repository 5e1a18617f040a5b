// The outline scanner, one table per language: small files for each rule and edge case, dumped
// as "line depth kind name|sig" lines; the same files with Windows line ends and split
// anywhere give the same items; bounded time on hostile input; and the ai outline, slice and
// around commands with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::run_program;
using kt_test::tool_path;

// Runs the scanner as a caller with a file would and turns the result into text that one
// comparison can check. Items are written in the order they arrive, with no sorting, so the
// expected strings fix the order too. Lines count from 1 and depth from 0: `int main(int argc,
// char **argv) {` on the first line gives "1 0 func main|(int argc, char **argv)".
std::string dump(std::string_view path, std::string_view text) {
    std::vector<kt::Outline_Item> items;
    // The text goes to lang_of as well as the path, since a name without an extension is settled
    // by its "#!" line. The header flag changes what is listed: `void draw();` gives nothing for
    // m.c but "1 0 decl draw|()" for m.h.
    kt::ai_scan(text, kt::lang_of(path, text), kt::is_header_path(path), items);
    std::string out;
    // The bar is written only before a signature that is not empty, so a class shows as "1 0 class
    // Shape" with nothing after the name. Each item ends in a line feed, and an empty list gives
    // an empty string.
    for (const kt::Outline_Item& it : items)
        out += std::to_string(it.line) + " " + std::to_string(it.depth) + " " +
               std::string(it.kind) + " " + it.name + (it.sig.empty() ? "" : "|" + it.sig) + "\n";
    return out;
}

// One row of a language table: path picks the language and header mode, text is the whole file,
// items is the exact dump expected. An empty items string means that nothing may be listed.
struct Case {
    const char* path;
    const char* text;
    const char* items;
};

// Every row is scanned twice, with LF and with CR LF ends, against the same expected dump.
// EXPECT_EQ does not stop the loop, so one run reports all the rows that fail.
void check(const Case* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = rows[i];
        // The trace adds the path and the source text to a failure message; without it, rows that
        // share a path such as m.c could not be told apart.
        SCOPED_TRACE(std::string(c.path) + ": " + c.text);
        EXPECT_EQ(dump(c.path, c.text), c.items);
        // CR LF line ends give the same items.
        std::string crlf;
        // Each LF becomes CR LF, so a carriage return now sits between a trailing backslash and
        // the line feed. Rows with a continued macro or a continued Python string therefore also
        // check that the continuation is still seen, and no signature may end in a stray carriage
        // return.
        for (char ch : std::string(c.text))
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(dump(c.path, crlf), c.items);
    }
}

// How a language is chosen. The extension is matched without regard to case, so "Foo.C" is c and
// not c++. A leading dot (".profile") and a dot in a directory ("dir.d/tool") make no extension,
// and an empty one ("name.") counts as none. In those cases the "#!" line decides: the program's
// base name, or the word after env, with a version digit as in python3 or an argument as in "deno
// run" ignored.
TEST(OutlineScan, Languages) {
    struct Row {
        const char* path;
        const char* first_line;
        const char* lang;
    };
    // Rows with "" as first line rest on the name alone. The bare "#!" row checks that a marker
    // with no program after it falls back to generic.
    const Row rows[] = {
        {"script.PY", "", "python"},
        {".profile", "", "generic"},
        {"Makefile", "", "generic"},
        {"x.tar.gz", "", "generic"},
        {"Foo.C", "", "c"},
        {"x.H", "", "c"},
        {"a.hpp", "", "c++"},
        {"a.m", "", "c++"},
        {"a.tsx", "", "javascript"},
        {"a.conf", "", "toml"},
        {"a.mdx", "", "markdown"},
        {"a.zig", "", "zig"},
        {"a.odin", "", "odin"},
        {"a.rs", "", "rust"},
        {"a.go", "", "go"},
        {"a.fish", "", "shell"},
        {"name.", "#!/bin/sh\n", "shell"},
        {"tool", "#!/usr/bin/env node\n", "javascript"},
        {"tool", "#!/usr/bin/env python3\n", "python"},
        {"tool", "#!/bin/dash\n", "shell"},
        {"tool", "#!/usr/bin/fish\n", "shell"},
        {"tool", "#!/usr/bin/perl\n", "generic"},
        {"tool", "#!", "generic"},
        {"dir.d/tool", "#!/usr/bin/deno run\n", "javascript"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(kt::lang_name(kt::lang_of(r.path, r.first_line)), r.lang);
    }
    // Only the part after the last dot counts, in lower case; a dot before the last slash belongs
    // to the directory and gives an empty extension.
    EXPECT_EQ(kt::ext_lower("archive.tar.GZ"), "gz");
    EXPECT_EQ(kt::ext_lower("dir.x/name"), "");
    // A value forced in by a cast must still yield a name, so lang_name needs a fallback for
    // values it does not list.
    EXPECT_EQ(kt::lang_name(kt::Outline_Lang(99)), "generic");
}

// sig_of cleans the text that follows a name on its line. It drops the opening brace of a body,
// trailing semicolons and a line comment, and squeezes runs of spaces, but leaves quoted text
// alone: the brace in `f("{", x) {` stays while the last one goes. A parenthesis still open at the
// end of the line is closed with "...", so "(x: i32," becomes "(x: i32, ...)". A brace at the very
// start is kept, as in "{ x }".
TEST(OutlineScan, Signatures) {
    const std::pair<const char*, const char*> rows[] = {
        {"(a int, b string) error {", "(a int, b string) error"},
        {"(x: i32,", "(x: i32, ...)"},
        {"(", "(...)"},
        {"foo(a,   b);  // note", "foo(a, b)"},
        {"f(\"{\", x) {", "f(\"{\", x)"},
        {"  (\"a  b\")", "(\"a  b\")"},
        {"{ x }", "{ x }"},
        {"() ;;", "()"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(kt::sig_of(in), out) << in;
    // This is 152 bytes long: a parenthesis, 150 letters and a parenthesis. The result keeps the
    // first 100 bytes, which are the parenthesis and 99 letters, and then adds three dots, making
    // 103.
    std::string long_sig = "(" + std::string(150, 'a') + ")";
    EXPECT_EQ(kt::sig_of(long_sig), "(" + std::string(99, 'a') + "...");
    // The text is three bytes, the last two forming one UTF-8 character. A limit of 2 would cut
    // that character in half, so the cut moves back to 1 byte; the dots come on top of the limit.
    // With a limit of 3 the text fits and no dots are added.
    EXPECT_EQ(kt::ai_short("a\xc3\xa9", 2), "a...");
    EXPECT_EQ(kt::ai_short("a\xc3\xa9", 3), "a\xc3\xa9");
}

// Braces set the depth, so those in comments, strings and character literals must not count: in
// the q.c row, `"{"` and `'{'` leave b at depth 0. An anonymous namespace is a level of its own,
// which puts f at depth 2 in the n.cpp row, while extern "C" adds none.
TEST(OutlineScan, CAndCpp) {
    const Case rows[] = {
        {"m.c", "int main(int argc, char **argv) {\n  return 0;\n}\n",
         "1 0 func main|(int argc, char **argv)\n"},
        {"m.c", "void draw();\n", ""},
        {"m.h", "void draw();\n", "1 0 decl draw|()\n"},
        {"s.cpp", "class Shape {\n  void draw() const;\n  Shape(int w);\n};\n",
         "1 0 class Shape\n2 1 decl draw|() const\n"},
        {"s.hpp", "class Shape {\n  Shape(int w);\n  ~Shape();\n};\n",
         "1 0 class Shape\n2 1 decl Shape|(int w)\n3 1 decl ~Shape|()\n"},
        {"w.cpp", "Widget::Widget(int w) : w_(w) {\n}\n",
         "1 0 func Widget::Widget|(int w) : w_(w)\n"},
        {"k.c", "if (x) {\n}\nx = f(y);\n", ""},
        {"t.c", "typedef struct {\n  int x;\n} vec2;\n", "1 0 struct vec2\n"},
        {"t.c", "typedef int (*cmp_fn)(const void *, const void *);\ntypedef unsigned long u64;\n",
         "1 0 typedef cmp_fn\n2 0 typedef u64\n"},
        {"n.cpp", "namespace {\nclass A {\n  void f() {\n  }\n};\n}\n",
         "1 0 namespace (anonymous)\n2 1 class A\n3 2 method f|()\n"},
        {"n.cpp", "namespace a::b {\nint g();\n}\n", "1 0 namespace a\n"},
        {"b.cpp", "class Foo\n{\n  int get() { return 1; }\n};\nint after() {\n}\n",
         "1 0 class Foo\n3 1 method get|()\n5 0 func after|()\n"},
        {"e.c", "extern \"C\" {\nint api(void) {\n}\n}\n", "2 0 func api|(void)\n"},
        {"a.cpp", "struct alignas(16) V {\n};\n", "1 0 struct (anonymous)\n"},
        {"a.cpp", "enum class Color {\n  Red,\n  Green = 2,\n};\n", "1 0 enum Color\n"},
        {"a.c", "struct node *make_node(int v) {\n}\nstruct foo;\nstruct foo bar;\n",
         "1 0 func make_node|(int v)\n"},
        {"c.c", "/* int hidden(void) {\n}\n*/\nint a(void) { // {\n}\n", "4 0 func a|(void)\n"},
        {"q.c", "const char *s = \"{\";\nchar c = '{';\nint b(void) {\n}\n", "3 0 func b|(void)\n"},
        {"d.c",
         "#define MAX(a, b) ((a) > (b))\n#define N 4\n#include <x.h>\nint f(void) {\n"
         "#define INNER 1\n}\n",
         "1 0 macro MAX|(a, b)\n2 0 macro N\n4 0 func f|(void)\n"},
        {"p.c", "int f(int a,\n      int (*g)(void)) {\n}\n", "1 0 func f|(int a, ...)\n"},
        {"o.cpp", "Vec operator+(const Vec& o) const {\n}\ntemplate <class T>\nT id(T x) {\n}\n",
         "1 0 func operator+|(const Vec& o) const\n4 0 func id|(T x)\n"},
        {"v.cpp", "static inline int helper(void) {\n}\nvirtual ~Base();\n",
         "1 0 func helper|(void)\n"},
        // Headers as glibc, sqlite and zlib write them: macros inside extern "C", prototypes
        // over two lines (their attribute lines list nothing), pointers to functions, old
        // parameter macros, attributes before the name, a macro's continued lines.
        {"h.h",
         "#ifdef __cplusplus\nextern \"C\" {\n#endif\n#define API_VERSION 3\n"
         "extern void *copy (void *dst, const void *src,\n                   size_t n) __THROW "
         "__nonnull ((1, 2));\nextern char *find (const char *s, int c)\n     __THROW "
         "__attribute_pure__ __nonnull ((1));\nstruct ops {\n  int (*close)(void *);\n"
         "  void (CALL *update)(void *p);\n};\nZEXTERN const char * ZEXPORT zver OF((void));\n"
         "static inline int __attribute__((always_inline)) fast(int x) {\n  return x;\n}\n"
         "#define LONG(a) \\\n  int a(void) { return 0; }\n#ifdef __cplusplus\n}\n#endif\n",
         "4 0 macro API_VERSION\n5 0 decl copy|(void *dst, const void *src, ...)\n"
         "7 0 decl find|(const char *s, int c)\n9 0 struct ops\n13 0 decl zver|((void))\n"
         "14 0 func fast|(int x)\n17 0 macro LONG|(a)\n"},
        // A pointer to a function among the parameters of one line; a return type made by a
        // macro; the attributes after the parameters name nothing.
        {"f.h",
         "int h(int (*cmp)(int,int)) { return 0; }\nint reg(void (*cb)(void));\n"
         "extern int on_exit (void (*f) (int, void *), void *a) __THROW __nonnull ((1));\n"
         "PyAPI_FUNC(int) Py_AtExit(void (*func)(void));\nint (*hook)(int);\n"
         "if (x) go(y);\n",
         "1 0 func h|(int (*cmp)(int,int))\n2 0 decl reg|(void (*cb)(void))\n"
         "3 0 decl on_exit|(void (*f) (int, void *), void *a) __THROW __nonnull ((1))\n"
         "4 0 decl Py_AtExit|(void (*func)(void))\n"},
        // extern "C" with its brace on the next line (ncurses); a message of an attribute
        // continued on the next line (glibc's pthread.h); prototypes that a comment ends.
        {"g.h",
         "#ifdef __cplusplus\nextern \"C\"\n{\n#endif\nextern int tputs (const char *, int, "
         "int (*)(int));\nextern int __REDIRECT (y, (void), z)\n  __deprecated_msg (\"\\\n"
         "use z; not y\");\nint one(void); // the first\nint two(void); /* { */\n"
         "int three(void);\n#ifdef __cplusplus\n}\n#endif\n",
         "5 0 decl tputs|(const char *, int, int (*)(int))\n6 0 decl __REDIRECT|(y, (void), z)\n"
         "9 0 decl one|(void)\n10 0 decl two|(void)\n11 0 decl three|(void)\n"},
        // Definitions whose heads run over lines, the type on a line of its own; a prototype
        // of a source file is not listed.
        {"m.c",
         "int\nmain(int argc,\n     char **argv)\n{\n  return 0;\n}\nint add(int a,\n        int b) {\n"
         "  return a + b;\n}\nvoid later(int a,\n           int b);\nstruct s cairo_set_operator(int);\n",
         "2 0 func main|(int argc, ...)\n7 0 func add|(int a, ...)\n"},
    };
    // std::size takes the count from the array, so a row added to the table is run without a
    // number to keep in step.
    check(rows, std::size(rows));
}

TEST(OutlineScan, RustGoZig) {
    // A Go method stays at depth 0 and carries its receiver's type in the name, without the star:
    // `func (s *Server) Start` gives Server.Start. A grouped `const (` lists nothing. `mod tests;`
    // is skipped because it has no body here, while `mod tests {` is a container and puts t at
    // depth 1.
    const Case rows[] = {
        {"p.rs",
         "impl Point {\n    pub fn new() -> Self {\n    }\n    pub const fn origin() -> Self {\n"
         "    }\n}\npub fn new() -> Self {\n}\n",
         "1 0 impl Point\n2 1 method new|() -> Self\n4 1 fn origin|() -> Self\n7 0 fn new|() -> Self\n"},
        {"m.rs",
         "mod tests;\nmod tests {\n    fn t() {\n        fn inner() {}\n        let c = |x| x;\n"
         "        let x = 'a';\n    }\n}\n",
         "2 0 mod tests\n3 1 fn t|()\n"},
        // Items inside function bodies are the function's own and not listed; an extern block
        // is no container.
        {"n.rs",
         "fn outer() {\n    fn inner() -> u8 {\n        1\n    }\n    macro_rules! m { () => {} }\n"
         "    let x = 1;\n    struct Local;\n}\nimpl A {\n    fn meth(&self) {\n        fn helper() {}\n"
         "    }\n    fn decl(&self)\n        -> u8;\n    fn after() {}\n}\nextern \"C\" {\n"
         "    pub fn isalnum(c: c_int) -> c_int;\n}\n",
         "1 0 fn outer|()\n9 0 impl A\n10 1 method meth|(&self)\n13 1 method decl|(&self)\n"
         "15 1 method after|()\n18 0 fn isalnum|(c: c_int) -> c_int\n"},
        {"w.rs", "impl<T> Drop for Guard<T> where T: Send {\n}\n",
         "1 0 impl <T> Drop for Guard<T>\n"},
        {"d.rs",
         "#[derive(Debug)]\npub(crate) struct P {\n}\nunsafe extern \"C\" fn cb() {}\n"
         "pub static mut COUNT: u32 = 0;\nconst MAX: usize = 4;\ntrait T {\n    fn m(&self);\n}\n"
         "macro_rules! my_mac {\n}\ntype Id = u64;\n",
         "2 0 struct P\n4 0 fn cb|()\n5 0 static COUNT\n6 0 const MAX\n7 0 trait T\n"
         "8 1 method m|(&self)\n10 0 macro my_mac\n12 0 type Id\n"},
        {"n.rs", "/* outer /* nested */ fn hidden() {} */\nfn shown() {}\n", "2 0 fn shown|()\n"},
        {"s.go",
         "package main\n\nfunc (s *Server) Start(ctx context.Context) error {\n"
         "\tfunc inner() {}\n}\nfunc main() {\n}\nfunc (l *List[T]) Len() int {\n}\n",
         "1 0 package main\n3 0 method Server.Start|(ctx context.Context) error\n6 0 func main|()\n"
         "8 0 method List[T].Len|() int\n"},
        {"t.go",
         "type Reader interface {\n}\ntype ID int64\ntype S struct {\n}\n"
         "const MaxSize = 1 << 20\nconst (\n\tA = 1\n)\nvar x int\n"
         "var raw = `{\n`\nfunc after() {}\n",
         "1 0 interface Reader\n3 0 type ID\n4 0 struct S\n6 0 const MaxSize| = 1 << 20\n"
         "10 0 var x\n11 0 var raw| = `{\n13 0 func after|()\n"},
        {"a.zig",
         "const std = @import(\"std\");\npub fn init(allocator: Allocator) !Self {\n}\n"
         "const List = struct {\n    pub fn push(self: *List) void {\n    }\n};\n"
         "const Color = enum(u8) {\n    red,\n};\nconst max_len: usize = 64;\n"
         "const limit = 10;\ntest \"parses headers\" {\n}\nconst E = error{Oops};\n"
         "const s =\n    \\\\ { not a brace\n;\nfn last() void {}\n",
         "2 0 fn init|(allocator: Allocator) !Self\n4 0 struct List\n5 1 method push|(self: *List) void\n"
         "8 0 enum Color\n11 0 const max_len\n12 0 const limit| = 10\n13 0 test \"parses headers\"\n"
         "15 0 error E\n16 0 const s| = \n19 0 fn last|() void\n"},
    };
    check(rows, std::size(rows));
}

TEST(OutlineScan, JavascriptTypescriptOdin) {
    // A destructuring `const { a } = o` has no single name and is not listed. In Odin, a `when`
    // block adds no depth, so foo inside it is at 0, and an attribute such as `@(private)` is
    // skipped whether it has its own line or shares the line with the name it marks.
    const Case rows[] = {
        {"a.js", "export default function () {\n}\nexport async function* gen(n) {\n}\n",
         "1 0 function (anonymous)|()\n3 0 function gen|(n)\n"},
        {"c.js",
         "class Foo extends Bar {\n  async render() {\n    if (x) {\n    }\n  }\n  count = 0;\n"
         "  onClick = (e) => {\n  }\n}\n",
         "1 0 class Foo\n2 1 method render|()\n7 1 method onClick\n"},
        {"v.js",
         "const handler = async (req) => {\n};\nlet total = 0;\nexport const API_URL = \"x\";\n"
         "const { a } = o;\nconst add = (a, b) => a + b;\nconst s = 'it''s {';\n"
         "const t = `\n{`;\nfunction after() {}\n",
         "1 0 function handler|async (req) =>\n3 0 const total\n4 0 const API_URL\n"
         "6 0 function add|(a, b) => a + b\n7 0 const s\n8 0 const t\n10 0 function after|()\n"},
        {"p.ts",
         "interface Props {\n  render(): void;\n}\ntype ID = string;\nexport enum Mode {\n  A(),\n}\n"
         "class K {\n  get size() {\n  }\n  private wrap<T>(x: T) {\n  }\n}\nnamespace NS {\n"
         "  function f() {}\n}\n",
         "1 0 interface Props\n2 1 method render|(): void\n4 0 type ID\n5 0 enum Mode\n8 0 class K\n"
         "9 1 method size|()\n14 0 namespace NS\n15 1 function f|()\n"},
        {"m.odin",
         "package game\n\nmain :: proc() {\n\tinner :: proc() {}\n\tx := 5\n}\nVec2 :: [2]f32\n"
         "Color :: enum u8 {\n}\n@(private)\nclamp :: proc(x: int) -> int {\n}\n"
         "@(require_results) sum :: proc(a, b: int) -> int {\n}\n",
         "1 0 package game\n3 0 proc main|()\n7 0 const Vec2| = [2]f32\n8 0 enum Color\n"
         "11 0 proc clamp|(x: int) -> int\n13 0 proc sum|(a, b: int) -> int\n"},
        {"w.odin",
         "when ODIN_OS == .Linux {\n\tfoo :: proc() {}\n}\na, b :: 1, 2\ncounter: int\n"
         "S :: struct #packed {\n}\n",
         "2 0 proc foo|()\n4 0 const a, b| = 1, 2\n5 0 var counter\n6 0 struct S\n"},
    };
    check(rows, std::size(rows));
}

// Here depth comes from indentation, heading levels or dotted names as well as from braces. In
// Python a def directly in a class is a method and a def inside another function is a def one
// level deeper, while an `if` adds no level: class B under `if X:` is at depth 0. In the yaml row
// the fourth level, d, is left out.
TEST(OutlineScan, IndentationLanguages) {
    // Markdown depth counts the headings above that enclose an item, not the number of hashes: `##
    // B` under `# A` is at depth 1, but `## After` with no h1 before it is at 0. Hashes inside a
    // code fence or front matter are not headings, and `---` after a blank line underlines
    // nothing. In TOML the dot gives the level, so `[profile.release]` is at depth 1.
    const Case rows[] = {
        {"g.conf.d", "server {\n  location / {\n  }\n}\n",
         "1 0 block server\n2 1 block location /\n"},
        {"g.yaml", "a:\n  b:\n    c:\n      d:\nkey: value\n# x:\n",
         "1 0 block a\n2 1 block b\n3 2 block c\n"},
        {"p.py",
         "class A:\n    def f(self):\n        def g():\n            pass\n    def h2(self, x) -> int:\n"
         "        pass\ndef h():\n    pass\nasync def run():\n    pass\n",
         "1 0 class A\n2 1 method f|(self)\n3 2 def g|()\n5 1 method h2|(self, x) -> int\n"
         "7 0 def h|()\n9 0 def run|()\n"},
        // Strings as Python reads them (a triple quote inside quotes opens nothing, a string
        // continued by a backslash), blocks that a statement at lesser indentation ends, and
        // parameters over several lines: the items and depths Python's ast gives.
        {"q.py",
         "x = '\"\"\"'\ndef a():\n    pass\nif X:\n    class B:\n        def m(self,\n"
         "              y):\n            s = \"a \\\n  def no(): pass\"\n        def n(self):\n"
         "            pass\nMAX = 1\nif Y:\n    def c():\n        pass\n",
         "2 0 def a|()\n5 0 class B\n6 1 method m|(self, ...)\n10 1 method n|(self)\n"
         "12 0 const MAX\n14 0 def c|()\n"},
        {"d.py",
         "def a():\n    \"\"\"Doc.\n    def x():\n    \"\"\"\n    \"\"\"doc\"\"\"\n"
         "MAX_SIZE = 10\n_DEBUG=1\nvalue = 1\nX == 1\nX += 1\nX: int = 1\n"
         "class B(Base):\n    pass\n",
         "1 0 def a|()\n6 0 const MAX_SIZE\n7 0 const _DEBUG\n12 0 class B|(Base)\n"},
        {"s.sh",
         "my_func() {\n}\nfunction other {\n}\nfunction build-all {\n}\ndeploy ()\n"
         "deploy() echo x\ndeploy (x)\n          foo()\n# bar() {\n",
         "1 0 function my_func\n3 0 function other\n5 0 function build-all\n7 0 function deploy\n"},
        {"r.md",
         "Title\n=====\n\nSub\n-\n```\n# Not a heading\n```\n# A\n## B\n### C\n## D ##\n"
         "####### seven\n# C#\nText\n\n---\n",
         "1 0 h1 Title\n9 0 h1 A\n10 1 h2 B\n11 2 h3 C\n12 1 h2 D\n14 0 h1 C\n"},
        {"f.md", "---\ntitle: x\n# not\n---\n## After\n", "5 0 h2 After\n"},
        {"c.toml", "[package]\n[profile.release]\n[[bin]] # x\n[ tool.poetry ]\nkey = 1\n",
         "1 0 section package\n2 1 section profile.release\n3 0 table bin\n4 1 section tool.poetry\n"},
    };
    check(rows, std::size(rows));
}

// A file with no items must give an empty list and not a blank entry, both for no bytes at all and
// for lines of nothing but spaces and tabs.
TEST(OutlineScan, EmptyAndBlankFiles) {
    for (const char* path : {"a.c", "a.py", "a.md", "a.txt", "a.toml", "a.rs"}) {
        EXPECT_EQ(dump(path, ""), "") << path;
        EXPECT_EQ(dump(path, "\n\n  \n\t\n"), "") << path;
    }
    // A last line without a line feed is scanned like the others.
    EXPECT_EQ(dump("a.c", "int f(void) {"), "1 0 func f|(void)\n");
}

// Hostile input ends quickly with a bounded list: deep braces, a huge line, binary bytes and
// a file of nothing but declarations.
TEST(OutlineScan, HostileInputIsBounded) {
    // Two million open braces, none closed. The function on the next line lies inside all of them
    // and so is not listed, and the depth must be tracked without using stack for each level.
    std::string deep(2000000, '{');
    deep += "\nint f(void) {}\n";
    EXPECT_EQ(dump("d.c", deep), "");
    // A single line of over 10 MiB. The item is still found, but its signature is shortened, so
    // the whole dump must stay under 200 bytes however long the line is.
    std::string long_line = "int f(" + std::string(10 << 20, 'x') + ") {\n";
    std::string one = dump("l.c", long_line);
    EXPECT_LT(one.size(), 200u);
    std::string binary;
    for (int i = 0; i < (1 << 20); ++i) binary += char((i * 7919) & 0xff);
    // No items are compared here: for bytes that form no real source, the check is that each
    // scanner comes back at all.
    for (const char* path : {"b.c", "b.py", "b.md", "b.bin", "b.js", "b.odin", "b.zig", "b.go"})
        dump(path, binary);
    // Each line "a:" would be an item of its own, 300000 in all, so the list must stop exactly at
    // Outline_Items_Max. The test depends on that limit being no higher than 300000; if it is
    // raised past that, this count has to grow with it.
    std::string many;
    for (int i = 0; i < 300000; ++i) many += "a:\n";
    std::vector<kt::Outline_Item> items;
    // ai_scan is called directly, since the language is given here instead of being read from a
    // path, and the size of the list is wanted and not its text.
    kt::ai_scan(many, kt::Outline_Lang::Generic, false, items);
    EXPECT_EQ(items.size(), kt::Outline_Items_Max);
}
} // namespace
