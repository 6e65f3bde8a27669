import flash.display.Sprite;
import flash.text.TextField;
import flash.text.TextFormatAlign;
import Config.Channel;
import Lang.Words;

// The channel menu: title bar, one large button per channel, and the
// Fullscreen and Terms buttons. Positions are listed at the top of Player.hx.
class Menu extends Sprite {
	public static inline var COLUMNS = 2;
	public static inline var ROWS = 5;
	public static inline var BUTTON_WIDTH = 240;
	public static inline var BUTTON_HEIGHT = 48;
	public static inline var FIRST_X = 40;
	public static inline var FIRST_Y = 100;
	public static inline var COLUMN_STEP = 320;
	public static inline var ROW_STEP = 60;

	// One colour per place, so neighbouring channels never look alike.
	static var COLOURS = [
		0x1F6FB2, 0x2E8B57, 0xB8642A, 0x7A3FA0, 0xA83246,
		0x2A8C8C, 0x8A7A1E, 0x4256B0, 0x5E8B2E, 0xB0407A
	];

	var words:Words;
	var message:TextField;
	var channelLayer:Sprite;
	var terms:Button;

	public function new(words:Words, onFullscreen:Void->Void, onTerms:Void->Void) {
		super();
		this.words = words;
		Ui.box(graphics, 0, 0, 640, 48, 0x1E2A3A);
		addChild(Ui.label("tavlox Stremora TV", 20, 9, 280, 32, 22, 0xFFFFFF, true));
		addChild(Ui.label(words.channels, FIRST_X, 62, 300, 30, 18, 0xB0B8C8, true));

		channelLayer = new Sprite();
		addChild(channelLayer);

		message = Ui.label("", 40, 200, 560, 80, 20, 0xFFFFFF, true, TextFormatAlign.CENTER);
		message.wordWrap = true;
		addChild(message);

		addChild(new Button(words.fullscreen, 360, 404, 116, 40, 0x3A4A5E, 14, onFullscreen));
		terms = new Button(words.terms, 484, 404, 116, 40, 0x3A4A5E, 14, onTerms);
		terms.visible = false;
		addChild(terms);
	}

	public function showMessage(text:String, color:Int):Void {
		message.textColor = color;
		message.text = text;
		message.visible = true;
	}

	// Channels past the last place (COLUMNS * ROWS) are left out.
	public function showChannels(channels:Array<Channel>, hasTerms:Bool, choose:Channel->Void):Void {
		message.visible = false;
		terms.visible = hasTerms;
		while (channelLayer.numChildren > 0)
			channelLayer.removeChildAt(0);
		if (channels.length == 0) {
			showMessage(words.noChannels, 0xFFFFFF);
			return;
		}
		for (i in 0...Std.int(Math.min(channels.length, COLUMNS * ROWS))) {
			var channel = channels[i];
			var column = Std.int(i / ROWS);
			var row = i % ROWS;
			channelLayer.addChild(new Button(channel.title, FIRST_X + column * COLUMN_STEP, FIRST_Y + row * ROW_STEP, BUTTON_WIDTH,
				BUTTON_HEIGHT, COLOURS[i], 18, function() choose(channel)));
		}
	}
}
