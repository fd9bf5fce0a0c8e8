#pragma once
// How a store runs a search: the same rows as the query's compiled clause, found with fewer
// lookups. Each part of the tree made only of full-text words (terms, and AND, OR and NOT of
// them) becomes one FTS5 expression looked up once, rather than one lookup of every full-text
// part per word combined row by row; a context filter first asks whether the row has a context,
// which the store's partial index on `ctx` answers without reading the rows that have none.
#include <optional>
#include <string>

#include "store/LogQuery.hpp"

namespace StorePlan {

/// The FTS5 expression matching exactly the rows of `node`, when `node` is made only of
/// full-text words: an `fts` term without exact case whose words all hold a letter or digit
/// (a word of punctuation alone gives FTS5 an empty phrase, whose combinations it reads its own
/// way), an `or` of such nodes, or an `and` of such nodes and `not`s of them with at least one
/// not negated. None for every other node. It relies on each row having at most one entry in
/// all the parts together, which the store keeps.
std::optional<std::string> fullTextExpression(const QueryNode& node);

/// The query's clause and binds, as LogQuery::compile() gives them but with the folding above.
LogQuery::Compiled clause(const QueryNode& root);

}  // namespace StorePlan
