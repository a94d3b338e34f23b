/*
 * Registers the core script natives with a machine and implements the ones that need no router:
 * the class name lookup, the sleep and the exception report. The bodies here read their operands
 * from the script stack, the object at parameter 0 and the first argument at 1. Sleep and
 * exceptions act on g_gsCurrentThread, so the object they are called on plays no part.
 */
#include "script/runtime/RuntimeNatives.h"

#include "ryn/Alloc.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/RouterNatives.h"

namespace GSRuntime {

void GetGSClassNameNative(GSContext* context, GSStack* stack) {
    const GSScriptInstance* me = GSScriptInstance::Of(WordReference(stack->GetParam(0)));
    // A null reference, an instance without a class and a class without a name all end in "void",
    // so the script gets a string in each case.
    const char* name = me && me->cls && me->cls->name ? me->cls->name : "void";
    stack->PushString(context, name);
}

void Sleep(GSStack* stack) {
    const float seconds = WordFloat(stack->GetParam(1));
    GSThread* thread = g_gsCurrentThread;
    // Written as a negated comparison so that a NaN time, which compares false with everything, is
    // turned away along with times at or below the limit.
    if (!(seconds > GSThread::kShortestSleep) || !thread || thread->staticMark) return;
    thread->state = GSThread::kWaiting;
    thread->waitTimer = seconds;
}

void RaiseScriptException(GSStack* stack) {
    const GSString* text = GSString::Of(WordReference(stack->GetParam(1)));
    // Without a current thread the report is dropped.
    if (GSThread* thread = g_gsCurrentThread) thread->RaiseException(text ? text->Text().c_str() : "", true);
}

void SleepNative(GSGameObject&, GSStack* stack) { Sleep(stack); }
void ExceptionNative(GSGameObject&, GSStack* stack) { RaiseScriptException(stack); }

void RegisterRuntimeNatives(GSMachine& machine) {
    const Ryn::PString gsObject("GSObject");
    const Ryn::PString gameObject("GameObject");
    const Ryn::PString router("Router");
    const auto object = [&](const char* signature, GSGameObjectNativeFunction::Body body) {
        machine.AddNative(Ryn::Alloc::New<GSGameObjectNativeFunction>(gameObject, Ryn::PString(signature), body));
    };
    // The helper fixes the class name, and the signature tells overloads apart: Router has two
    // GetGameObject entries, one taking an int and one a string.
    const auto context = [&](const char* signature, GSContextNativeFunction::Body body) {
        machine.AddNative(Ryn::Alloc::New<GSContextNativeFunction>(router, Ryn::PString(signature), body));
    };
    machine.AddNative(Ryn::Alloc::New<GSCNativeFunction>(gsObject, Ryn::PString("$string@GSObject::GetGSClassName()"),
                                                         &GetGSClassNameNative));
    object("$void@GameObject::SendMessage(GameObject,string,string)", &SendMessageNative);
    object("$void@GameObject::PostMessage(GameObject,string,string,float)", &PostMessageNative);
    object("$void@GameObject::ClearMessages(string,string)", &ClearMessagesNative);
    object("$void@GameObject::AddHandler(GameObject,string,string,string)", &AddHandlerNative);
    object("$void@GameObject::Sniff(GameObject,string,string,bool)", &SniffNative);
    object("$void@GameObject::Sleep(float)", &SleepNative);
    object("$int@GameObject::GetId()", &GetIdNative);
    object("$string@GameObject::GetName()", &GetNameNative);
    object("$void@GameObject::Exception(string)", &ExceptionNative);
    context("$GameObject@Router::GetGameObject(int)", &GetGameObjectByIdNative);
    context("$GameObject@Router::GetForeignGameObject(int)", &GetForeignGameObjectNative);
    context("$GameObject@Router::GetGameObject(string)", &GetGameObjectByNameNative);
    context("$void@Router::Info()", &RouterInfoNative);
    context("$void@Router::PostMessage(int,int,string,string,float)", &RouterPostMessageNative);
}

}  // namespace GSRuntime
