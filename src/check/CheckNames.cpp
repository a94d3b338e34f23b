/*
 * Builds the table of names on first use and lends it.
 */
#include "check/CheckNames.h"

namespace DUZIri {

const CheckNames& Names() {
    static const CheckNames names;
    return names;
}

}  // namespace DUZIri
