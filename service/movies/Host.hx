import flash.external.ExternalInterface;

// The calls between the movie and the client. Outside the client (a plain page, a
// stand-alone player) there is nobody to call, and a failing call must never
// break the movie, so every use is guarded and swallowed.
class Host {
	public static function available():Bool {
		try {
			return ExternalInterface.available;
		} catch (_:Dynamic) {
			return false;
		}
	}

	public static function register(name:String, handler:Dynamic):Bool {
		if (!available())
			return false;
		try {
			ExternalInterface.addCallback(name, handler);
			return true;
		} catch (_:Dynamic) {
			return false;
		}
	}

	// Spelled out per count: the client reads the arguments by position and an
	// extra undefined one would arrive as an argument of its own.
	public static function call(name:String, ?first:String, ?second:String):Void {
		if (!available())
			return;
		try {
			if (first == null)
				ExternalInterface.call(name);
			else if (second == null)
				ExternalInterface.call(name, first);
			else
				ExternalInterface.call(name, first, second);
		} catch (_:Dynamic) {}
	}

	public static function menuComplete():Void
		call("tavlox_MenuComplete");

	public static function toggleFullscreen():Void
		call("tavlox_Fullscreen", "toggle");

	public static function openBrowser(url:String, ?pane:String):Void
		call("tavlox_OpenBrowser", url, pane);
}
