import flash.display.Sprite;
import flash.display.Stage;
import flash.display.StageQuality;
import flash.events.KeyboardEvent;
import flash.events.MouseEvent;
import flash.events.TimerEvent;
import flash.external.ExternalInterface;
import flash.utils.Timer;

// Stand-in for the main movie: green stage, and every call the host reacts to is made
// the same way the real movie makes it, so the host side can be driven end to end.
class PlayerMovie {
	static var stage:Stage;
	static var paneUrl:String;
	// Kept in a static so the one-shot timer is not collected before it fires.
	static var menuTimer:Timer;

	static function main() {
		stage = flash.Lib.current.stage;
		paneUrl = paneUrlFrom(flash.Lib.current.loaderInfo.parameters.cfg);

		// Covers the whole stage so a click anywhere lands on us and gives the movie focus.
		var fill = new Sprite();
		fill.graphics.beginFill(0x20C040);
		fill.graphics.drawRect(0, 0, 320, 240);
		fill.graphics.endFill();
		fill.buttonMode = false;
		// The click is told, so that a test presses its keys once the click has
		// reached the movie: a browser may deliver a key before a mouse event it
		// still holds, which no user's hand is quick enough to meet.
		fill.addEventListener(MouseEvent.CLICK, function(_) {
			stage.focus = stage;
			callHost("tavlox_Click", []);
		});
		flash.Lib.current.addChild(fill);

		stage.addEventListener(KeyboardEvent.KEY_DOWN, onKey);
		try {
			stage.focus = stage;
		} catch (e:Dynamic) {}

		if (ExternalInterface.available) {
			try {
				ExternalInterface.addCallback("tavlox_HandleEvent", handleEvent);
			} catch (e:Dynamic) {}
		}

		// The menu is ready 5 s after the start: long enough for the intro,
		// which the window shows until then, to paint on a loaded machine
		// (3 s were not, with the machine's load at 12).
		menuTimer = new Timer(5000, 1);
		menuTimer.addEventListener(TimerEvent.TIMER, function(_) callHost("tavlox_MenuComplete", []));
		menuTimer.start();
	}

	// cfg names the player configuration; the browser pane lives next to it on the same server.
	static function paneUrlFrom(cfg:String):String {
		if (cfg == null || cfg == "")
			return "about:blank";
		var at = cfg.indexOf("/playerconfig/");
		return (at < 0 ? cfg : cfg.substr(0, at)) + "/pane.html";
	}

	static function handleEvent(event:String, value:String):Void {
		if (event == "StageQuality") {
			var quality = switch (value) {
				case "LOW": StageQuality.LOW;
				case "MEDIUM": StageQuality.MEDIUM;
				case "HIGH": StageQuality.HIGH;
				case "BEST": StageQuality.BEST;
				case _: null;
			}
			if (quality != null)
				stage.quality = quality;
		}
		// Echo back so the host can check exactly what reached the movie.
		callHost("tavlox_Echo", [event, value]);
	}

	static function onKey(e:KeyboardEvent):Void {
		callHost("tavlox_Key", [Std.string(e.keyCode)]);
		switch (e.keyCode) {
			case 70: callHost("tavlox_Fullscreen", ["toggle"]);
			case 66: callHost("tavlox_OpenBrowser", [paneUrl]);
			case 87: callHost("tavlox_OpenBrowser", [paneUrl, "Welcome"]);
			case _:
		}
	}

	// Outside a host page there is nobody to call; never let that break the movie.
	static function callHost(name:String, args:Array<Dynamic>):Void {
		if (!ExternalInterface.available)
			return;
		try {
			switch (args.length) {
				case 0: ExternalInterface.call(name);
				case 1: ExternalInterface.call(name, args[0]);
				case _: ExternalInterface.call(name, args[0], args[1]);
			}
		} catch (e:Dynamic) {}
	}
}
