import flash.display.Shape;
import flash.display.Sprite;
import flash.events.AsyncErrorEvent;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.MouseEvent;
import flash.events.NetStatusEvent;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;
import flash.text.TextField;
import flash.text.TextFormatAlign;
import Config.Channel;
import Lang.Words;

// Playback of one channel's FLV: the picture in the 640x360 area at the top, the
// caption line under it, then the seek bar and the control buttons. Positions
// are listed at the top of Player.hx.
class VideoScreen extends Sprite {
	public static inline var AREA_WIDTH = 640;
	public static inline var AREA_HEIGHT = 360;
	public static inline var SEEK_X = 20;
	public static inline var SEEK_Y = 384;
	public static inline var SEEK_WIDTH = 600;
	public static inline var SEEK_HEIGHT = 20;
	// The runtime reports a missing or unreachable file with no event at all: a
	// stream that shows no sign of life this long is reported as failed (and
	// still given the chance to start, should it only have been slow).
	static inline var NO_DATA_MS = 15000;

	var words:Words;
	var report:String->Void;
	var connection:NetConnection;
	var stream:NetStream;
	var video:Video;
	var channel:Channel;
	var duration:Float = 0;
	var paused = false;
	var ended = false;
	var captionOn = false;
	var started = 0;
	var alive = false;
	var caption:TextField;
	var message:TextField;
	var seekFill:Shape;
	var elapsed:TextField;
	var playButton:Button;

	// report gets a short English line for the status line on every change.
	public function new(words:Words, onBack:Void->Void, onFullscreen:Void->Void, onTerms:Void->Void, report:String->Void) {
		super();
		this.words = words;
		this.report = report;

		Ui.box(graphics, 0, 0, AREA_WIDTH, AREA_HEIGHT, 0x000000);
		Ui.box(graphics, 0, AREA_HEIGHT, 640, 96, 0x161C24);

		video = new Video(AREA_WIDTH, AREA_HEIGHT);
		video.smoothing = true;
		addChild(video);

		message = Ui.label("", 40, 160, 560, 40, 20, 0xFFFFFF, true, TextFormatAlign.CENTER);
		addChild(message);

		caption = Ui.label("", 10, 362, 620, 22, 14, 0xFFE680, false, TextFormatAlign.CENTER);
		caption.visible = false;
		addChild(caption);

		var seek = new Sprite();
		seek.x = SEEK_X;
		seek.y = SEEK_Y;
		// The whole 20 px strip takes the click, the track drawn in it is thinner.
		Ui.box(seek.graphics, 0, 0, SEEK_WIDTH, SEEK_HEIGHT, 0x000000, 0);
		Ui.box(seek.graphics, 0, 6, SEEK_WIDTH, 8, 0x3A4452, 1, 4);
		seek.buttonMode = true;
		seek.tabEnabled = false;
		seekFill = new Shape();
		seek.addChild(seekFill);
		seek.addEventListener(MouseEvent.CLICK, onSeekClick);
		addChild(seek);

		playButton = new Button(words.pause, 20, 408, 100, 40, 0x1F6FB2, 15, togglePause);
		addChild(playButton);
		elapsed = Ui.label("0:00", 128, 418, 120, 22, 14, 0xE0E6F0, false, TextFormatAlign.CENTER);
		addChild(elapsed);
		addChild(new Button(words.back, 256, 408, 100, 40, 0x3A4A5E, 15, onBack));
		addChild(new Button(words.fullscreen, 364, 408, 120, 40, 0x3A4A5E, 15, onFullscreen));
		addChild(new Button(words.terms, 492, 408, 128, 40, 0x3A4A5E, 15, onTerms));

		connection = new NetConnection();
		// No server: progressive download of the file over HTTP.
		connection.connect(null);
		addEventListener(Event.ENTER_FRAME, tick);
	}

	public function start(channel:Channel):Void {
		stop();
		this.channel = channel;
		duration = channel.duration;
		message.text = "";
		fit(4, 3);
		play();
		report("Play " + channel.id);
	}

	public function stop():Void {
		if (stream != null) {
			try {
				stream.close();
			} catch (_:Dynamic) {}
			stream = null;
		}
		try {
			video.attachNetStream(null);
			video.clear();
		} catch (_:Dynamic) {}
		channel = null;
	}

	public function isActive():Bool {
		return channel != null;
	}

	public function togglePause():Void {
		if (stream == null || channel == null)
			return;
		if (ended) {
			play();
		} else if (paused) {
			stream.resume();
			paused = false;
		} else {
			stream.pause();
			paused = true;
		}
		playButton.setText(paused ? words.play : words.pause);
		report(paused ? "Paused" : "Playing");
	}

	public function swapCaption():Void {
		captionOn = !captionOn;
		caption.visible = captionOn;
	}

	function play():Void {
		var ns = new NetStream(connection);
		// Without these handlers every metadata or cue tag in the file raises an error.
		ns.client = {
			onMetaData: onMetaData,
			onPlayStatus: ignore,
			onCuePoint: ignore,
			onXMPData: ignore,
			onTextData: ignore,
			onImageData: ignore,
		};
		ns.addEventListener(NetStatusEvent.NET_STATUS, onNetStatus);
		ns.addEventListener(AsyncErrorEvent.ASYNC_ERROR, function(_) {});
		ns.addEventListener(IOErrorEvent.IO_ERROR, function(_) failed());
		video.attachNetStream(ns);
		stream = ns;
		paused = false;
		ended = false;
		alive = false;
		started = flash.Lib.getTimer();
		playButton.setText(words.pause);
		try {
			ns.play(channel.url);
		} catch (_:Dynamic) {
			failed();
		}
	}

	function ignore(_:Dynamic):Void {}

	function onMetaData(info:Dynamic):Void {
		try {
			setAlive();
			var w:Float = Reflect.field(info, "width");
			var h:Float = Reflect.field(info, "height");
			if (w > 0 && h > 0)
				fit(w, h);
			var d:Float = Reflect.field(info, "duration");
			// The configuration's duration wins; the file's is only a fallback.
			if (duration <= 0 && d > 0)
				duration = d;
		} catch (_:Dynamic) {}
	}

	function onNetStatus(e:NetStatusEvent):Void {
		try {
			var code:String = Reflect.field(e.info, "code");
			report(code);
			switch (code) {
				case "NetStream.Play.Stop":
					ended = true;
					playButton.setText(words.play);
					report("Ended " + (channel == null ? "" : channel.id));
				case "NetStream.Play.StreamNotFound", "NetStream.Play.Failed":
					failed();
				case _:
			}
		} catch (_:Dynamic) {}
	}

	function failed():Void {
		message.text = words.playFailed;
		playButton.setText(words.play);
		ended = true;
		report("Playback failed " + (channel == null ? "" : channel.url));
	}

	function setAlive():Void {
		if (alive)
			return;
		alive = true;
		if (message.text == words.playFailed) {
			message.text = "";
			ended = false;
			playButton.setText(paused ? words.play : words.pause);
		}
	}

	// Largest picture of the file's shape that fits the area, centred.
	function fit(w:Float, h:Float):Void {
		var scale = Math.min(AREA_WIDTH / w, AREA_HEIGHT / h);
		video.width = w * scale;
		video.height = h * scale;
		video.x = (AREA_WIDTH - video.width) / 2;
		video.y = (AREA_HEIGHT - video.height) / 2;
	}

	function onSeekClick(e:MouseEvent):Void {
		try {
			if (stream == null || duration <= 0)
				return;
			var seconds = Math.max(0, Math.min(1, e.localX / SEEK_WIDTH)) * duration;
			if (ended)
				play();
			stream.seek(seconds);
			report("Seek " + Std.int(seconds));
		} catch (_:Dynamic) {}
	}

	function tick(_:Event):Void {
		try {
			var time = stream == null ? 0.0 : stream.time;
			if (stream != null && !alive) {
				if (time > 0)
					setAlive();
				else if (!ended && flash.Lib.getTimer() - started > NO_DATA_MS)
					failed();
			}
			var text = Ui.clock(time) + (duration > 0 ? " / " + Ui.clock(duration) : "");
			elapsed.text = text;
			caption.text = channel == null ? "" : channel.title + "  ·  " + Ui.clock(time);
			seekFill.graphics.clear();
			if (duration > 0)
				Ui.box(seekFill.graphics, 0, 6, SEEK_WIDTH * Math.min(1, time / duration), 8, 0x3A8DFF, 1, 4);
		} catch (_:Dynamic) {}
	}
}
