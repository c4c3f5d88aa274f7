// The games the program offers, defined into the game handler from above both: the handler
// names no game and no game reaches up into the handler.
#pragma once

namespace qv::games {

// Defines each built game version in the handler (2.1 so far; 1.92 and 2.0 join as they are
// built). Safe to call more than once.
void define_builtin();

}  // namespace qv::games
