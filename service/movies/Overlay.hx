import flash.display.Sprite;
import flash.events.TimerEvent;
import flash.text.TextField;
import flash.text.TextFormatAlign;
import flash.utils.Timer;
import Lang.Words;

// What the client reports about itself, drawn over both screens: stream
// quality and adult-content state at the top right, a passing note in the
// middle, and on the status line at the bottom, clear of the picture, the last
// event and the Online/Offline badge, which shows the last network state the
// client reported (none until it reports one). It takes no mouse input, so
// clicks reach the screen below.
class Overlay extends Sprite {
	static inline var NOTE_MS = 5000;

	var words:Words;
	var badge:Sprite;
	var badgeText:TextField;
	var info:Sprite;
	var infoText:TextField;
	var note:Sprite;
	var noteText:TextField;
	var noteTimer:Timer;
	var status:TextField;
	var lastEvent:TextField;
	var stream:String;
	var adult:String;

	public function new(words:Words) {
		super();
		this.words = words;
		mouseEnabled = false;
		mouseChildren = false;

		info = new Sprite();
		Ui.box(info.graphics, 300, 6, 240, 38, 0x000000, 0.55, 6);
		infoText = Ui.label("", 306, 7, 228, 36, 12, 0xE0E6F0, false, TextFormatAlign.RIGHT);
		infoText.multiline = true;
		info.addChild(infoText);
		info.visible = false;
		addChild(info);

		badge = new Sprite();
		badge.x = 556;
		badge.y = 458;
		badgeText = Ui.label("", 0, 2, 78, 18, 11, 0xFFFFFF, true, TextFormatAlign.CENTER);
		badge.addChild(badgeText);
		badge.visible = false;
		addChild(badge);

		note = new Sprite();
		Ui.box(note.graphics, 100, 190, 440, 80, 0x202A38, 0.95, 10);
		noteText = Ui.label("", 116, 200, 408, 60, 15, 0xFFFFFF, false, TextFormatAlign.CENTER);
		noteText.wordWrap = true;
		noteText.multiline = true;
		note.addChild(noteText);
		note.visible = false;
		addChild(note);
		noteTimer = new Timer(NOTE_MS, 1);
		noteTimer.addEventListener(TimerEvent.TIMER, function(_) note.visible = false);

		Ui.box(graphics, 0, 456, 640, 24, 0x1A1A1A, 1);
		status = Ui.label("", 8, 459, 380, 20, 11, 0x9AA4B0);
		addChild(status);
		lastEvent = Ui.label("", 300, 459, 248, 20, 11, 0xC8D0DA, false, TextFormatAlign.RIGHT);
		addChild(lastEvent);
	}

	public function setOnline(online:Bool):Void {
		badge.graphics.clear();
		Ui.box(badge.graphics, 0, 0, 78, 20, online ? 0x2E9E48 : 0xC8323C, 1, 10);
		badgeText.text = online ? words.online : words.offline;
		badge.visible = true;
	}

	public function setStreamQuality(quality:String):Void {
		stream = words.stream + ": " + quality;
		showInfo();
	}

	public function setAdult(unlocked:Bool):Void {
		adult = unlocked ? words.adultUnlocked : words.adultLocked;
		showInfo();
	}

	public function showNote(text:String):Void {
		noteText.text = text;
		note.visible = true;
		noteTimer.reset();
		noteTimer.start();
	}

	// What the movie itself is doing, on the left of the status line.
	public function setStatus(text:String):Void {
		status.text = text;
	}

	// The last event from the client, on the right; it stays until the next one.
	public function setLastEvent(event:String, value:String):Void {
		lastEvent.text = "Last event: " + event + " " + value;
	}

	function showInfo():Void {
		var lines = [];
		if (stream != null)
			lines.push(stream);
		if (adult != null)
			lines.push(adult);
		infoText.text = lines.join("\n");
		info.visible = lines.length > 0;
	}
}
