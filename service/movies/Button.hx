import flash.display.Sprite;
import flash.events.MouseEvent;
import flash.text.TextField;
import flash.text.TextFormatAlign;

// A flat button: coloured rounded box with a centred label, lighter under the mouse.
class Button extends Sprite {
	var field:TextField;
	var color:Int;
	var w:Float;
	var h:Float;
	var action:Void->Void;

	public function new(text:String, x:Float, y:Float, width:Float, height:Float, color:Int, size:Int, action:Void->Void) {
		super();
		this.x = x;
		this.y = y;
		this.w = width;
		this.h = height;
		this.color = color;
		this.action = action;
		buttonMode = true;
		useHandCursor = true;
		mouseChildren = false;
		// Not in the tab order: Space is ours (play/pause), not "press the focused button".
		tabEnabled = false;
		field = Ui.label(text, 4, (height - size * 1.35) / 2, width - 8, size * 1.35 + 6, size, 0xFFFFFF, true, TextFormatAlign.CENTER);
		addChild(field);
		paint(false);
		addEventListener(MouseEvent.ROLL_OVER, function(_) paint(true));
		addEventListener(MouseEvent.ROLL_OUT, function(_) paint(false));
		addEventListener(MouseEvent.CLICK, onClick);
	}

	public function setText(text:String):Void {
		field.text = text;
	}

	function onClick(_:MouseEvent):Void {
		// A click handler that throws would surface as a runtime error dialog.
		try {
			action();
		} catch (_:Dynamic) {}
	}

	function paint(hover:Bool):Void {
		graphics.clear();
		Ui.box(graphics, 0, 0, w, h, hover ? lighter(color) : color, 1, 8);
		graphics.lineStyle(1, 0xFFFFFF, 0.25);
		graphics.drawRoundRect(0.5, 0.5, w - 1, h - 1, 16, 16);
		graphics.lineStyle();
	}

	static function lighter(c:Int):Int {
		var r = Std.int(Math.min(255, ((c >> 16) & 0xFF) + 40));
		var g = Std.int(Math.min(255, ((c >> 8) & 0xFF) + 40));
		var b = Std.int(Math.min(255, (c & 0xFF) + 40));
		return (r << 16) | (g << 8) | b;
	}
}
