/*
 * Answers kExitUsage whatever it is given, touching neither argument.
 */
#include "morva/commands.h"
namespace veskoran::morva {
int planCommand(Tool&, const Words&) { return kExitUsage; }
}
