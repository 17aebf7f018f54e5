#pragma once

// One value of a patch-text element as the parser hands it to an element
// reader: the name and value texts of a "V" line, in file order.
struct PatchValue {
    const char* name;
    const char* value;
};
