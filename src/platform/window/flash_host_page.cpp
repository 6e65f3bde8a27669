#include "platform/window/flash_host_page.h"

namespace platform {

// Ruffle evaluates every ExternalInterface.call of a movie as
// `new Function("return (NAME)(...arguments);")`: the page swaps the global
// Function for one that turns exactly that shape into the request text a
// Flash Player container receives, whatever the name, and hands it to the
// host. Everything else goes to the real Function.
const char kFlashHostPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:#000}
ruffle-player{display:block;width:100%;height:100%}
#message{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;padding:0 10%;
text-align:center;white-space:pre-line;font:18px/1.5 sans-serif;color:#e8e8e8;cursor:default;user-select:none}</style>
<script>
"use strict";
(function () {
  const post = (text) => window.webkit.messageHandlers.flashHost.postMessage(text);
  const escapeXml = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                                    .replace(/"/g, "&quot;");
  function toXml(v) {
    if (v === null) return "<null/>";
    if (v === undefined) return "<undefined/>";
    if (v === true) return "<true/>";
    if (v === false) return "<false/>";
    if (typeof v === "number") return "<number>" + v + "</number>";
    if (Array.isArray(v))
      return "<array>" + v.map((x, i) => '<property id="' + i + '">' + toXml(x) + "</property>").join("") + "</array>";
    if (typeof v === "object")
      return "<object>" + Object.keys(v).map((k) => '<property id="' + escapeXml(k) + '">' + toXml(v[k]) +
                                              "</property>").join("") + "</object>";
    return "<string>" + escapeXml(v) + "</string>";
  }
  function fromXml(node) {
    switch (node.nodeName) {
      case "string": return node.textContent;
      case "number": return Number(node.textContent);
      case "true": return true;
      case "false": return false;
      case "null": return null;
      case "array": return Array.from(node.children, (p) => fromXml(p.firstElementChild));
      case "object": {
        const o = {};
        for (const p of node.children) o[p.getAttribute("id")] = p.firstElementChild ? fromXml(p.firstElementChild) : undefined;
        return o;
      }
      default: return undefined;
    }
  }

  const NativeFunction = Function;
  const externalCall = /^return \(([\s\S]*)\)\(\.\.\.arguments\);$/;
  const BridgedFunction = function (...parts) {
    const call = parts.length === 1 ? externalCall.exec(String(parts[0])) : null;
    if (call) {
      const name = call[1];
      return function (...args) {
        post("call:" + '<invoke name="' + escapeXml(name) + '" returntype="xml"><arguments>' +
             args.map(toXml).join("") + "</arguments></invoke>");
        return undefined;  // the container gives the movie no return value
      };
    }
    return Reflect.apply(NativeFunction, undefined, parts);
  };
  BridgedFunction.prototype = NativeFunction.prototype;
  window.Function = BridgedFunction;

  // The runtime draws its own panels (errors, unsupported content, menus,
  // overlays) into the player's open shadow root; none of them may show.
  // An error panel means the movie is lost: the host is told instead.
  const runtimePanels = "#panic,#message-overlay,#context-menu-overlay,#splash-screen,#play-button," +
                        "#unmute-overlay,.modal{display:none!important}";
  let player = null, warmUp = null, message = null;
  function newPlayer() {
    const p = window.RufflePlayer.newest().createPlayer();
    const style = document.createElement("style");
    style.textContent = runtimePanels;
    p.shadowRoot.appendChild(style);
    return p;
  }
  function reportFailure(p) {
    if (p !== player || p.hostFailed) return;
    p.hostFailed = true;
    post("failed:");
  }
  function watchFailure(p) {
    if (p.shadowRoot.getElementById("panic")) return reportFailure(p);
    new MutationObserver((changes, observer) => {
      if (!p.shadowRoot.getElementById("panic")) return;
      observer.disconnect();
      reportFailure(p);
    }).observe(p.shadowRoot, { childList: true, subtree: true });
  }
  window.RufflePlayer = window.RufflePlayer || {};
  window.RufflePlayer.config = {
    publicPath: "flash-host://flash/ruffle/",
    polyfills: false,
    autoplay: "on",
    unmuteOverlay: "hidden",
    splashScreen: false,
    contextMenu: "off",
    preferredRenderer: "canvas",
    playerVersion: PLAYER_VERSION,
    allowScriptAccess: true,
    allowNetworking: "all",
    openUrlMode: "allow",
    scale: "showAll",
    quality: "high",
    letterbox: "off",
    showSwfDownload: false,
    warnOnUnsupportedContent: false,
    upgradeToHttps: false,  // the local proxy speaks plain HTTP only
    logLevel: "error",
  };

  // Host calls, each with its arguments as local variables.
  window.flashHost = {
    load(url, parameters, wmode, backgroundColor) {
      if (warmUp) warmUp.remove();
      warmUp = null;
      if (message) message.remove();
      message = null;
      if (player) player.remove();
      const p = player = newPlayer();
      document.body.appendChild(p);
      watchFailure(p);
      // The whole movie has arrived (and is in the proxy's cache).
      p.addEventListener("loadeddata", () => { if (p === player) post("loaded:"); }, { once: true });
      const options = { url, parameters, wmode: wmode.toLowerCase() || "window" };
      if (backgroundColor) options.backgroundColor = backgroundColor;
      p.ruffle().load(options).catch((e) => {
        post("log:load failed: " + e);
        reportFailure(p);
      });
    },
    showMessage(text) {
      if (player) player.remove();
      player = null;
      if (!message) message = document.body.appendChild(document.createElement("div"));
      message.id = "message";
      message.textContent = text;
    },
    stop() {
      if (player) player.ruffle().pause();
    },
    call(request) {
      if (!player) return false;
      const invoke = new DOMParser().parseFromString(request, "application/xml").documentElement;
      if (!invoke || invoke.nodeName !== "invoke") return false;
      const name = invoke.getAttribute("name");
      // Only what the movie registered: the element's own methods do not count.
      if (!name || !Object.prototype.hasOwnProperty.call(player, name) || typeof player[name] !== "function")
        return false;
      const list = Array.from(invoke.children).find((n) => n.nodeName === "arguments");
      const args = list ? Array.from(list.children, fromXml) : [];
      try {
        player[name](...args);
        return true;
      } catch (e) {
        return false;
      }
    },
  };
  window.addEventListener("error", (e) => post("log:" + e.message));
  // Settles once the page has drawn three more frames: what it shows at its
  // present size (the runtime redraws in the frame after a resize) is on screen.
  window.flashHost.painted = function () {
    return new Promise((resolve) => {
      let frames = 3;
      const next = () => (--frames > 0 ? requestAnimationFrame(next) : resolve(true));
      requestAnimationFrame(next);
    });
  };
  // The runtime compiles its WebAssembly when a player first loads: an empty
  // movie (one frame, no content) has that done before the host's movie
  // comes. The host says when, so that two pages need not compile at once.
  window.flashHost.warmUp = function () {
    if (player || warmUp) return true;
    warmUp = newPlayer();
    warmUp.style.cssText = "position:absolute;left:-10px;top:-10px;width:1px;height:1px";
    document.body.appendChild(warmUp);
    const empty = [0x46, 0x57, 0x53, 0x0A, 0x11, 0, 0, 0, 0x00, 0x00, 0x18, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00];
    return warmUp.ruffle().load({ data: empty }).then(() => true, () => false);
  };
})();
</script>
<script src="flash-host://flash/ruffle/ruffle.js"></script>
</head><body></body></html>
)HTML";

}  // namespace platform
