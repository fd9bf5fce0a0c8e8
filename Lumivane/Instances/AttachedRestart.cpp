/*
 * Converts restart reasons to text and back, with rawValue holding the only spellings.
 */
#include "Instances/AttachedRestart.hpp"

std::string_view AttachedRestart::rawValue(Reason reason) {
    switch (reason) {
    case Reason::cleared: return "cleared";
    case Reason::replaced: return "replaced";
    case Reason::whileAway: return "whileAway";
    case Reason::anotherInstance: return "anotherInstance";
    }
    return "whileAway";
}

std::optional<AttachedRestart::Reason> AttachedRestart::reasonNamed(std::string_view raw) {
    // A reason left out of this list could be written by rawValue but not read back.
    for (auto r : {Reason::cleared, Reason::replaced, Reason::whileAway, Reason::anotherInstance})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}
