// The player configuration the service sends as JSON, with every address made
// absolute against the service base, so that media and pages go through the
// same local proxy the configuration came through.
typedef Channel = {
	id:String,
	title:String,
	url:String,
	duration:Float,
}

class Config {
	public var channels:Array<Channel> = [];
	public var terms:String;
	public var welcome:String;
	// The start counts ("runs") on which the welcome page shows; none when absent.
	public var welcomeRuns:Array<Int> = [];
	public var adult:String;

	function new() {}

	// cfg up to (not including) /playerconfig/, plus "/"; for an address
	// without that part, the folder it lies in.
	public static function baseOf(cfg:String):String {
		var at = cfg.indexOf("/playerconfig/");
		if (at >= 0)
			return cfg.substr(0, at) + "/";
		var query = cfg.indexOf("?");
		var path = query < 0 ? cfg : cfg.substr(0, query);
		return path.substr(0, path.lastIndexOf("/") + 1);
	}

	// null when the JSON holds no channel list; throws when it is no JSON at all.
	// Single bad entries are skipped.
	public static function parse(text:String, base:String):Config {
		var data:Dynamic = haxe.Json.parse(text);
		var list:Dynamic = data == null ? null : Reflect.field(data, "channels");
		if (!Std.isOfType(list, Array))
			return null;
		var config = new Config();
		for (entry in (list : Array<Dynamic>)) {
			if (entry == null)
				continue;
			var media = stringField(entry, "media");
			if (media == null)
				continue;
			var id = stringField(entry, "id");
			var title = stringField(entry, "title");
			var duration:Dynamic = Reflect.field(entry, "duration");
			config.channels.push({
				id: id == null ? "" : id,
				title: title != null ? title : (id != null ? id : media),
				url: resolve(base, media),
				duration: Std.isOfType(duration, Float) ? (duration : Float) : 0,
			});
		}
		var pages:Dynamic = Reflect.field(data, "pages");
		if (pages != null) {
			config.terms = resolveField(pages, "terms", base);
			config.welcome = resolveField(pages, "welcome", base);
			config.adult = resolveField(pages, "adult", base);
		}
		var welcomeRuns:Dynamic = Reflect.field(data, "welcomeRuns");
		if (Std.isOfType(welcomeRuns, Array))
			for (n in (welcomeRuns : Array<Dynamic>))
				if (Std.isOfType(n, Int))
					config.welcomeRuns.push(n);
		return config;
	}

	static function resolveField(o:Dynamic, name:String, base:String):String {
		var value = stringField(o, name);
		return value == null ? null : resolve(base, value);
	}

	// Relative to the base even with a leading slash: the base carries the proxy's
	// path prefix, which the server's own root would lose.
	static function resolve(base:String, relative:String):String {
		while (relative.charAt(0) == "/")
			relative = relative.substr(1);
		return base + relative;
	}

	static function stringField(o:Dynamic, name:String):String {
		var value:Dynamic = Reflect.field(o, name);
		if (value == null)
			return null;
		var text = Std.string(value);
		return text == "" ? null : text;
	}
}
