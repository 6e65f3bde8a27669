import flash.display.Shape;
import flash.display.Sprite;
import flash.events.Event;
import flash.text.TextField;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;

// The intro the client shows while the main movie loads (640x480). One build per
// display name, chosen with -D lang=<intro|en|de|fr>: the client asks for the
// language's file by name, so the text is fixed at compile time. It never calls
// the host: the client has no bridge for it and swaps it out by itself.
class Intro {
	static inline var WIDTH = 640;
	static inline var HEIGHT = 480;
	static inline var DOTS = 12;

	// Kept in a static so the spinner stays referenced for the whole run.
	static var spinner:Sprite;

	static function main() {
		var root = flash.Lib.current;

		// Painted as well as set in the header, so the stage stays dark whatever
		// background colour the embedding page asks for.
		var back = new Shape();
		back.graphics.beginFill(0x101010);
		back.graphics.drawRect(0, 0, WIDTH, HEIGHT);
		back.graphics.endFill();
		root.addChild(back);

		root.addChild(text("tavlox Stremora TV", 150, 60, 40, 0xFFFFFF, true));
		root.addChild(text(loadingText(), 220, 30, 20, 0xB0B8C8, false));

		spinner = new Sprite();
		for (i in 0...DOTS) {
			var angle = i * 2 * Math.PI / DOTS;
			var dot = new Shape();
			// Fading tail behind the brightest dot, so the turn reads as motion.
			dot.graphics.beginFill(0x3A8DFF, 0.15 + 0.85 * (i + 1) / DOTS);
			dot.graphics.drawCircle(Math.cos(angle) * 26, Math.sin(angle) * 26, 5);
			dot.graphics.endFill();
			spinner.addChild(dot);
		}
		spinner.x = WIDTH / 2;
		spinner.y = 320;
		spinner.addEventListener(Event.ENTER_FRAME, function(_) spinner.rotation += 6);
		root.addChild(spinner);
	}

	// Only the build's own language goes into the file; "intro" (no language
	// configured) and "en" are English.
	static function loadingText():String {
		#if (lang == "de")
		return "Wird geladen…";
		#elseif (lang == "fr")
		return "Chargement…";
		#else
		return "Loading…";
		#end
	}

	static function text(value:String, y:Float, height:Float, size:Int, color:Int, bold:Bool):TextField {
		var field = new TextField();
		field.defaultTextFormat = new TextFormat("_sans", size, color, bold, false, false, null, null, TextFormatAlign.CENTER);
		field.selectable = false;
		field.mouseEnabled = false;
		field.x = 0;
		field.y = y;
		field.width = WIDTH;
		field.height = height + 16;
		field.text = value;
		return field;
	}
}
