// Xapian behind the benchmark's engine interface: a small driver over libxapian.
// Benchmarks only.
#include <xapian.h>

#include "kivofind/content/bench/engines.h"

namespace content_bench {

namespace {

struct Xap {
    Xapian::WritableDatabase db;
    Xapian::TermGenerator gen;
    Xapian::QueryParser parser;
    Xapian::Stem stem{"english"};
};

void* xap_open(const std::string& dir) {
    auto* x = new Xap;
    x->db = Xapian::WritableDatabase(dir, Xapian::DB_CREATE_OR_OVERWRITE);
    x->gen.set_stemmer(x->stem);
    x->parser.set_stemmer(x->stem);
    x->parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    x->parser.set_database(x->db);
    x->parser.set_default_op(Xapian::Query::OP_AND);
    return x;
}

void xap_add(void* e, const std::string& name, const std::string& text) {
    auto* x = static_cast<Xap*>(e);
    Xapian::Document doc;
    x->gen.set_document(doc);
    x->gen.index_text(text);
    doc.set_data(name);
    x->db.add_document(doc);
}

void xap_finish(void* e) { static_cast<Xap*>(e)->db.commit(); }

// check_at_least 0 lets Xapian stop once the best 40 are known and estimate the total; the
// database's size makes it count every match, as ours and FTS5 do.
int64_t xap_ask(void* e, Query_Kind k, const std::string& a, const std::string& b, bool exact) {
    auto* x = static_cast<Xap*>(e);
    const std::string q = boolean_query(k, a, b);
    const unsigned flags = Xapian::QueryParser::FLAG_PHRASE | Xapian::QueryParser::FLAG_BOOLEAN |
                           Xapian::QueryParser::FLAG_WILDCARD;
    Xapian::Enquire enq(x->db);
    enq.set_query(x->parser.parse_query(q, flags));
    Xapian::MSet m = enq.get_mset(0, 40, exact ? x->db.get_doccount() : 0);
    return int64_t(m.size());
}

int64_t xap_query(void* e, Query_Kind k, const std::string& a, const std::string& b) {
    return xap_ask(e, k, a, b, false);
}

int64_t xap_query_exact(void* e, Query_Kind k, const std::string& a, const std::string& b) {
    return xap_ask(e, k, a, b, true);
}

void xap_close(void* e) { delete static_cast<Xap*>(e); }

} // namespace

const Engine xapian_engine = {"Xapian",  xap_open,  xap_add,        xap_finish,
                              xap_query, xap_close, xap_query_exact};

} // namespace content_bench
