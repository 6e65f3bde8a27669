/*
	The main movie (player.swf): 640x480 stage, 25 fps.

	Fixed places, in stage coordinates (x from the left, y from the top; tests
	click these, so keep them when changing the look):

	Channel menu
	  title bar "tavlox Stremora TV"   x   0..640  y   0..48
	  channel button n (n = 1..10, in the configuration's order), 240x48 each:
	    n = 1..5  (left column)        x  40..280  y 100+60*(n-1) .. 148+60*(n-1)
	    n = 6..10 (right column)       x 360..600  y 100+60*(n-6) .. 148+60*(n-6)
	    i.e. 1: y 100..148, 2: 160..208, 3: 220..268, 4: 280..328, 5: 340..388;
	    channels after the tenth are not shown
	  error / "no channels" text       x  40..600  y 200..280
	  Fullscreen                       x 360..476  y 404..444
	  Terms (once the pages are known) x 484..600  y 404..444

	Playback
	  picture area                     x   0..640  y   0..360
	  caption line (Subtitles swap)    x  10..630  y 362..384
	  seek bar, whole width clickable  x  20..620  y 384..404  (x -> (x-20)/600 * duration)
	  Play/Pause                       x  20..120  y 408..448
	  elapsed "m:ss / m:ss"            x 128..248  y 418..440
	  Back                             x 256..356  y 408..448
	  Fullscreen                       x 364..484  y 408..448
	  Terms                            x 492..620  y 408..448

	Both screens (drawn over them, never taking clicks)
	  stream quality / adult state     x 300..540  y   6..44
	  note (OpenParentalControl)       x 100..540  y 190..270, for 5 s
	  status line                      x   0..640  y 456..480: the movie's own
	                                   doing at the left, "Last event: <event> <value>"
	                                   from tavlox_HandleEvent at x 300..548, and the
	                                   Online/Offline badge at x 556..634 y 458..478
	                                   once the client has reported a network state
*/
import flash.display.Sprite;
import flash.display.Stage;
import flash.display.StageQuality;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.KeyboardEvent;
import flash.events.SecurityErrorEvent;
import flash.events.TimerEvent;
import flash.net.URLLoader;
import flash.net.URLLoaderDataFormat;
import flash.net.URLRequest;
import flash.utils.Timer;
import Config.Channel;
import Lang.Words;

// Every catch here and in the other classes leaves its variable unread: reading
// it makes Haxe wrap the error with a stack trace, which the runtime does not
// provide, and the wrapping itself then fails inside the catch.
class Player {
	// The client swaps in this movie only after tavlox_MenuComplete: a
	// configuration that never answers must not keep the intro up for good.
	static inline var CONFIG_TIMEOUT_MS = 30000;
	static inline var SPACE = 32;

	// Keeps the whole movie reachable from the class.
	static var instance:Player;

	var stage:Stage;
	var words:Words;
	var cfg:String;
	var base:String;
	var runs:Int;
	var config:Config;
	var menuCompleted = false;
	var loader:URLLoader;
	var timeout:Timer;
	var menu:Menu;
	var screen:VideoScreen;
	var overlay:Overlay;

	static function main() {
		instance = new Player();
	}

	function new() {
		var root = flash.Lib.current;
		stage = root.stage;

		// A callback that fails must not bring up the runtime's error dialog.
		try {
			root.loaderInfo.uncaughtErrorEvents.addEventListener("uncaughtError", function(e:Event) e.preventDefault());
		} catch (_:Dynamic) {}

		var params:Dynamic = root.loaderInfo.parameters;
		cfg = param(params, "cfg");
		var runsText = param(params, "runs");
		runs = runsText == null ? 0 : Std.parseInt(StringTools.trim(runsText));
		words = Lang.words(Lang.fromConfigAddress(cfg));
		base = cfg == null ? "" : Config.baseOf(cfg);

		// Painted too, so the stage is dark whatever colour the page uses.
		var back = new Sprite();
		Ui.box(back.graphics, 0, 0, 640, 480, 0x101010);
		root.addChild(back);

		menu = new Menu(words, fullscreen, openTerms);
		screen = new VideoScreen(words, showMenu, fullscreen, openTerms, status);
		screen.visible = false;
		overlay = new Overlay(words);
		root.addChild(menu);
		root.addChild(screen);
		root.addChild(overlay);

		stage.addEventListener(KeyboardEvent.KEY_DOWN, onKey);
		// Before anything that could make the client talk to us.
		Host.register("tavlox_HandleEvent", handleEvent);
		loadConfig();
	}

	function loadConfig():Void {
		if (cfg == null) {
			configFailed("no cfg");
			return;
		}
		menu.showMessage(words.loadingChannels, 0xB0B8C8);
		status("Loading " + cfg);
		try {
			loader = new URLLoader();
			loader.dataFormat = URLLoaderDataFormat.TEXT;
			loader.addEventListener(Event.COMPLETE, onConfigLoaded);
			loader.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) configFailed("io error " + e.text));
			loader.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) configFailed("security error " + e.text));
			timeout = new Timer(CONFIG_TIMEOUT_MS, 1);
			timeout.addEventListener(TimerEvent.TIMER, function(_) configFailed("timeout"));
			timeout.start();
			loader.load(new URLRequest(cfg));
		} catch (_:Dynamic) {
			configFailed("request failed");
		}
	}

	function onConfigLoaded(_:Event):Void {
		var parsed:Config = null;
		try {
			parsed = Config.parse(Std.string(loader.data), base);
		} catch (_:Dynamic) {}
		if (parsed == null) {
			configFailed("not a player configuration");
			return;
		}
		config = parsed;
		stopTimeout();
		menu.showChannels(config.channels, config.terms != null, choose);
		status("Channels: " + config.channels.length);
		if (menuCompleted)
			return; // came after the timeout: the client has its menu already
		menuCompleted = true;
		Host.menuComplete();
		firstRunPane();
	}

	function configFailed(reason:String):Void {
		stopTimeout();
		if (config != null || menuCompleted)
			return;
		menu.showMessage(words.unavailable, 0xFF6060);
		status("Channel list unavailable (" + reason + ")");
		menuCompleted = true;
		Host.menuComplete();
	}

	function stopTimeout():Void {
		if (timeout != null)
			timeout.stop();
	}

	// The terms as the welcome pane on the very first start; the welcome page
	// on the starts the service's configuration names.
	function firstRunPane():Void {
		if (runs == 1) {
			if (config.terms != null)
				Host.openBrowser(config.terms, "Welcome");
		} else if (config.welcome != null && config.welcomeRuns.indexOf(runs) >= 0) {
			Host.openBrowser(config.welcome);
		}
	}

	function choose(channel:Channel):Void {
		menu.visible = false;
		screen.visible = true;
		screen.start(channel);
		focusStage();
	}

	function showMenu():Void {
		screen.stop();
		screen.visible = false;
		menu.visible = true;
		status("Menu");
	}

	function fullscreen():Void {
		Host.toggleFullscreen();
	}

	function openTerms():Void {
		if (config != null && config.terms != null)
			Host.openBrowser(config.terms);
	}

	function onKey(e:KeyboardEvent):Void {
		try {
			if (e.keyCode == SPACE && screen.visible && screen.isActive())
				screen.togglePause();
		} catch (_:Dynamic) {}
	}

	// Keyboard input goes to the focused object; the stage sees it all.
	function focusStage():Void {
		try {
			stage.focus = stage;
		} catch (_:Dynamic) {}
	}

	// Called by the client; must never throw back into it.
	function handleEvent(event:Dynamic, value:Dynamic):Void {
		try {
			var name = event == null ? "" : Std.string(event);
			var arg = value == null ? "" : Std.string(value);
			overlay.setLastEvent(name, arg);
			switch (name) {
				case "StageQuality":
					var quality = switch (arg.toUpperCase()) {
						case "LOW": StageQuality.LOW;
						case "MEDIUM": StageQuality.MEDIUM;
						case "HIGH": StageQuality.HIGH;
						case "BEST": StageQuality.BEST;
						case _: null;
					}
					if (quality != null)
						stage.quality = quality;
				case "StreamQuality":
					overlay.setStreamQuality(arg.toUpperCase());
				case "Online":
					overlay.setOnline(arg != "false");
				case "Offline":
					overlay.setOnline(arg == "false");
				case "Subtitles":
					screen.swapCaption();
				case "OpenParentalControl":
					overlay.showNote(words.parental);
				case "AdultCheck":
					overlay.setAdult(arg == "true");
				case _:
			}
		} catch (_:Dynamic) {}
	}

	function status(text:String):Void {
		overlay.setStatus(text);
	}

	static function param(params:Dynamic, name:String):String {
		if (params == null)
			return null;
		var value:Dynamic = Reflect.field(params, name);
		return value == null || Std.string(value) == "" ? null : Std.string(value);
	}
}
