// Types of the vornquix package: XM modules loaded, asked about and played
// in the browser.

/** Why a load failed or the library refused a call. */
export class VornquixError extends Error {
    readonly name: 'VornquixError';
    /** The kind of failure. */
    readonly code: 'io' | 'format' | 'unsupported' | 'memory' | 'argument' | 'ended';
    /** The library's own line, such as "not an XM module (no signature)". */
    readonly reason: string;
}

/** Anything load() takes: a URL, a File or Blob, an ArrayBuffer or a typed array. */
export type Source = string | URL | Blob | ArrayBuffer | ArrayBufferView;

/** Loads a module; rejects with a VornquixError carrying the loader's reason. */
export function load(source: Source, options?: { signal?: AbortSignal }): Promise<Song>;

/** The library's version, "0.3.0". */
export function version(): Promise<string>;

/** A song position. */
export interface Position {
    order: number;
    pattern: number;
    row: number;
    /** Ticks per row. */
    speed: number;
    bpm: number;
    /** Song time. */
    seconds: number;
}

/** A pattern cell as numbers. */
export interface Cell {
    /** 0 none, 1..96 (49 is C-4), 97 key-off. */
    note: number;
    /** 0 none, else 1..128. */
    instrument: number;
    /** The volume column byte. */
    volume: number;
    /** 0..35 (A is 10). */
    effect: number;
    param: number;
}

/** A channel's level, full scale 1.0. */
export interface Level {
    peakLeft: number;
    peakRight: number;
    rmsLeft: number;
    rmsRight: number;
}

/** What a track plays at the last rendered frame. */
export interface Channel extends Level {
    note: number;
    instrument: number;
    sample: number;
    /** 0..64. */
    volume: number;
    /** 0 left .. 255 right. */
    panning: number;
    /** Hz; 0 when no sample plays. */
    frequency: number;
    sounding: boolean;
    muted: boolean;
    /** The frame its note began (the renderer's clock); -1 never. */
    struckFrame: number;
}

/** A loaded module. */
export class Song {
    private constructor();
    readonly title: string;
    readonly tracker: string;
    readonly channels: number;
    readonly orders: number;
    readonly restart: number;
    readonly patterns: number;
    readonly instruments: string[];
    /** Seconds; Infinity when the song never ends. */
    readonly duration: number;
    /** What the loader repaired to make the file playable. */
    readonly repairs: string[];
    /** What will not play as the file's author meant. */
    readonly warnings: string[];
    /** True when nothing in the song can sound. */
    readonly nothingToPlay: boolean;
    orderPattern(order: number): number;
    patternRows(pattern: number): number;
    cell(pattern: number, row: number, channel: number): Cell;
    /** "C-4 01 40 A0F" */
    cellText(pattern: number, row: number, channel: number): string;
    /** Cells from channel `first` on, separated by '|', as many as fit in `width` characters. */
    rowText(pattern: number, row: number, options?: { first?: number; width?: number }): string;
    /** Gives the song's memory back, with every Renderer and Player on it. */
    free(): void;
}

/** Renders a song to interleaved stereo frames, as vornquix-render does. */
export class Renderer {
    constructor(song: Song, options?: { rate?: number });
    readonly rate: number;
    /** The next frames as 16-bit values, 2 per frame; fewer only where the song ends. */
    render(frames: number): Int16Array;
    /** The same as floats, full scale 1.0, not clipped. */
    renderFloat(frames: number): Float32Array;
    seek(seconds: number): void;
    seekOrder(order: number, row?: number): void;
    /** Where the last rendered frame stands. */
    readonly position: Position;
    /** Where a frame of the renderer's clock stood; null when not rendered or too old. */
    positionAt(frame: number): Position | null;
    /** Frames rendered so far. */
    readonly frames: number;
    readonly ended: boolean;
    /** Plays of the song after the first: 0, n, or Infinity (-1). */
    repeat: number;
    /** A gain on the mix, 0 to 4. */
    volume: number;
    measureLevels: boolean;
    channel(channel: number): Channel;
    setMute(channel: number, muted: boolean): void;
    free(): void;
}

export interface PlayerOptions {
    /** The AudioContext to play in; by default the player makes its own. */
    context?: BaseAudioContext;
    /** Where the sound goes; the context's destination by default. */
    destination?: AudioNode;
    /** Plays of the song after the first: 0, n, or Infinity. */
    repeat?: number;
    volume?: number;
    /** Seconds of sound handed over ahead of what is heard (0.5). */
    lead?: number;
    /** Measure channel levels from the start. */
    levels?: boolean;
}

export type PlayerState = 'playing' | 'paused' | 'stopped' | 'ended';

export interface PlayerEventMap {
    statechange: Event;
    row: CustomEvent<Position>;
    ended: Event;
}

/** Plays a song through Web Audio; position, rows and levels follow what is heard. */
export class Player extends EventTarget {
    constructor(song: Song, options?: PlayerOptions);
    readonly song: Song;
    readonly context: BaseAudioContext;
    readonly renderer: Renderer;
    readonly state: PlayerState;
    readonly duration: number;
    /** The position heard now. */
    readonly position: Position;
    /** Seconds into the song heard now. */
    readonly currentTime: number;
    volume: number;
    repeat: number;
    play(): Promise<void>;
    pause(): void;
    stop(): void;
    seek(seconds: number): void;
    seekOrder(order: number, row?: number): void;
    /** Each channel's level in the sound heard now. */
    levels(): Level[];
    /** Ends the player (and the AudioContext it made); the song lives on. */
    destroy(): void;
    /** The same as destroy(). */
    free(): void;
    addEventListener<K extends keyof PlayerEventMap>(type: K, listener: (this: Player, event: PlayerEventMap[K]) => void,
        options?: boolean | AddEventListenerOptions): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
        options?: boolean | AddEventListenerOptions): void;
    removeEventListener<K extends keyof PlayerEventMap>(type: K, listener: (this: Player, event: PlayerEventMap[K]) => void,
        options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
        options?: boolean | EventListenerOptions): void;
}
