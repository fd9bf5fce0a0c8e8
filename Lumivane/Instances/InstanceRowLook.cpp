/*
 * Maps each tone to a symbol name and a tint; trouble falls to the return after the switch, which
 * also covers a value outside the enum.
 */
#include "Instances/InstanceRowLook.hpp"

namespace InstanceRowLook {

Look forTone(InstanceRowText::Tone tone) {
    using Tone = InstanceRowText::Tone;
    switch (tone) {
    case Tone::capturing: return {"antenna.radiowaves.left.and.right", Tint::accent};
    case Tone::idle: return {"pause.circle", Tint::secondary};
    case Tone::waiting: return {"ellipsis.circle", Tint::secondary};
    case Tone::locked: return {"lock", Tint::secondary};
    case Tone::trouble: break;
    }
    return {"exclamationmark.triangle", Tint::orange};
}

}  // namespace InstanceRowLook
