/*
 * Gives scripts static natives that make new empty soups, KUID lists and images. Each one makes
 * its object in the calling context and hands it to PushNewObject.
 */
#include "natives/ConstructorsBase.h"

#include "natives/GSOImage.h"
#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"

using GSRuntime::GSContext;
using GSRuntime::GSStack;

namespace {

constexpr const char kClass[] = "ConstructorsBase";

void NewSoup(GSContext* context, GSStack* stack) { PushNewObject(stack, MakeEmptySoupObject(context)); }

void NewKUIDList(GSContext* context, GSStack* stack) { PushNewObject(stack, MakeEmptyKUIDListObject(context)); }

void NewImage(GSContext* context, GSStack* stack) { PushNewObject(stack, GSOImage::Create(context)); }

}  // namespace

void RegisterConstructorsBaseNatives(GSRuntime::GSMachine& machine) {
    // A signature must agree with the function beside it: the name before the @ is the class of
    // the object that function pushes.
    AddStaticNative(machine, kClass, "$Soup@ConstructorsBase::NewSoup()", &NewSoup);
    AddStaticNative(machine, kClass, "$KUIDList@ConstructorsBase::NewKUIDList()", &NewKUIDList);
    AddStaticNative(machine, kClass, "$Image@ConstructorsBase::NewImage()", &NewImage);
}
