import flash.display.Sprite;

// The intro shown while the main movie loads: a plain blue stage the host can recognise by colour.
class IntroMovie {
	static function main() {
		var fill = new Sprite();
		fill.graphics.beginFill(0x2060C0);
		fill.graphics.drawRect(0, 0, 320, 240);
		fill.graphics.endFill();
		flash.Lib.current.addChild(fill);
	}
}
