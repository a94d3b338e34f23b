// The natives through which scripts reach the message router: the
// "GameObject" methods that send, post, clear, handle and sniff messages and
// name the object, and the "Router" methods that find game objects, report
// the router's counts and post between ids.
#pragma once

namespace GSRuntime {

class GSContext;
class GSGameObject;
class GSStack;

// "GameObject" methods, run on me.
void SendMessageNative(GSGameObject& me, GSStack* stack);
void PostMessageNative(GSGameObject& me, GSStack* stack);
void ClearMessagesNative(GSGameObject& me, GSStack* stack);
void AddHandlerNative(GSGameObject& me, GSStack* stack);
void SniffNative(GSGameObject& me, GSStack* stack);
void GetIdNative(GSGameObject& me, GSStack* stack);
void GetNameNative(GSGameObject& me, GSStack* stack);

// "Router" methods, run on the calling context.
void GetGameObjectByIdNative(GSContext& context, GSStack* stack);
void GetForeignGameObjectNative(GSContext& context, GSStack* stack);
void GetGameObjectByNameNative(GSContext& context, GSStack* stack);
void RouterInfoNative(GSContext& context, GSStack* stack);
void RouterPostMessageNative(GSContext& context, GSStack* stack);

}  // namespace GSRuntime
