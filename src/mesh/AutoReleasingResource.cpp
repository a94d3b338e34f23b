#include "mesh/AutoReleasingResource.h"

LinkedListHead<AutoReleasingResource>& AutoReleasingResource::List() {
    // Its destruction at exit unlinks the nodes left: resources that outlive
    // it are then in no list and their destructors touch nothing.
    static LinkedListHead<AutoReleasingResource> list;
    return list;
}
