// A web-process extension for the memory bench only: it gives each page's main world
// `__cvCollectGarbage()`, a full synchronous JavaScript collection, so a sample can tell garbage
// not yet collected from memory the page keeps. The launcher loads it only under automation, from
// the folder the bench names (CV_AUTOMATION_WEB_EXTENSIONS).
#include <JavaScriptCore/JSContextRef.h>
#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore for debugging tools; not in its public headers.
extern void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

static JSGlobalContextRef page_context = NULL;

static void collect(gpointer unused) {
  (void)unused;
  if (page_context) JSSynchronousGarbageCollectForDebugging(page_context);
}

static void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer unused) {
  (void)page;
  (void)unused;
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSGlobalContextRetain(global);
  if (page_context) JSGlobalContextRelease(page_context);
  page_context = global;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn =
      jsc_value_new_function(js, "__cvCollectGarbage", G_CALLBACK(collect), NULL, NULL, G_TYPE_NONE, 0);
  jsc_context_set_value(js, "__cvCollectGarbage", fn);
  g_object_unref(fn);
  g_object_unref(js);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), NULL);
}
