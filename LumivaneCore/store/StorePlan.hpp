#pragma once
// How a store runs a search: the same rows as the query's compiled clause, found with fewer
// lookups. Each part of the tree made only of full-text words (terms, and AND, OR and NOT of
// them) becomes one FTS5 expression looked up once, rather than one lookup of every full-text
// part per word combined row by row; a context filter first asks whether the row has a context,
// which the store's partial index on `ctx` answers without reading the rows that have none.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/LogQuery.hpp"

namespace StorePlan {

/// The FTS5 expression matching exactly the rows of `node`, when `node` is made only of
/// full-text words: an `fts` term without exact case whose words all hold a letter or digit
/// (a word of punctuation alone gives FTS5 an empty phrase, whose combinations it reads its own
/// way), an `or` of such nodes, or an `and` of such nodes and `not`s of them with at least one
/// not negated. None for every other node. It relies on each row having at most one entry in
/// all the parts together, which the store keeps.
std::optional<std::string> fullTextExpression(const QueryNode& node);

/// The terms of one full-text part that begin with a token (a word's letters folded to lower
/// case): every one, or none when they are too many to name or cannot be read.
using PrefixTerms = std::function<std::optional<std::vector<std::string>>(std::string_view token)>;

/// fullTextExpression(node) with each prefix word that is one ASCII token (letters and digits)
/// named as the exact terms `terms` lists for it: the same entries of that part. FTS5 gathers
/// every entry of a prefix word into one list before it hands out the first, whatever the order
/// or limit asked, while exact terms stream, so the newest few entries come at the cost of a few
/// lookups, and a count or a walk through every entry saves the copy (see mostNamedTermsReadWhole).
std::optional<std::string> fullTextExpression(const QueryNode& node, const PrefixTerms& terms);

/// One look into a part's vocabulary: the least term at or after `from` and before `to`, none
/// when there is none; `failed` when the vocabulary could not be read.
struct TermLook {
    std::optional<std::string> term;
    bool failed = false;
};
using FirstTerm = std::function<TermLook(const std::string& from, const std::string& to)>;

/// The terms that begin with `token`, read one at a time by `firstTerm`; none when there are
/// more than `limit` or a look failed (a list cut short would lose rows).
std::optional<std::vector<std::string>> termsWithPrefix(std::string_view token, size_t limit,
                                                        const FirstTerm& firstTerm);

/// The most terms a prefix word is named as: the newest entries of an OR of that many exact
/// terms still come from a few lookups each, and a prefix of more (hex numbers, say) keeps its
/// prefix query.
inline constexpr size_t mostNamedTerms = 64;

/// The most terms a prefix word is named as where every entry is read (a count, a list walked
/// in order to its end): one exact term reads about a third faster than its prefix query, which
/// copies each entry into the gathered list first, but each more term is one more list that
/// every entry of an OR is weighed against (five words of 17 terms read half again slower).
inline constexpr size_t mostNamedTermsReadWhole = 1;

/// The statement that makes a connection's view of a part's vocabulary (a temporary table, so
/// the stored schema stays), and the query of its least term in a range (?1 at or after, ?2
/// before), which reads one term without walking its entries.
std::string vocabularyTable(std::string_view part);
std::string firstTermSql(std::string_view part);

/// The query's clause and binds, as LogQuery::compile() gives them but with the folding above.
LogQuery::Compiled clause(const QueryNode& root);

}  // namespace StorePlan
