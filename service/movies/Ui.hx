import flash.display.Graphics;
import flash.text.TextField;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;

// Drawing helpers shared by the screens. Texts use the device font: the runtime
// draws it without fonts embedded in the movie, which keeps the movie small.
class Ui {
	public static inline var FONT = "_sans";

	public static function label(value:String, x:Float, y:Float, width:Float, height:Float, size:Int, color:Int, bold = false,
			?align:TextFormatAlign):TextField {
		var field = new TextField();
		field.defaultTextFormat = new TextFormat(FONT, size, color, bold, false, false, null, null, align == null ? TextFormatAlign.LEFT : align);
		field.selectable = false;
		field.mouseEnabled = false;
		field.x = x;
		field.y = y;
		field.width = width;
		field.height = height;
		field.text = value;
		return field;
	}

	public static function box(g:Graphics, x:Float, y:Float, width:Float, height:Float, color:Int, alpha = 1.0, radius = 0.0):Void {
		g.beginFill(color, alpha);
		if (radius > 0)
			g.drawRoundRect(x, y, width, height, radius * 2, radius * 2);
		else
			g.drawRect(x, y, width, height);
		g.endFill();
	}

	// m:ss, or h:mm:ss for long programmes.
	public static function clock(seconds:Float):String {
		var total = Std.int(Math.max(0, seconds));
		var h = Std.int(total / 3600);
		var m = Std.int(total / 60) % 60;
		var s = total % 60;
		var ss = (s < 10 ? "0" : "") + s;
		return h > 0 ? h + ":" + (m < 10 ? "0" : "") + m + ":" + ss : m + ":" + ss;
	}
}
