// What a web developer writes with the package; the package's tests compile
// it with tsc in strict mode against the installed types.
import {load, Player, Renderer, VornquixError, version, type Level, type Position} from 'vornquix';

export async function show(file: File, canvas: HTMLCanvasElement): Promise<void> {
    console.log(await version());
    let song;
    try {
        song = await load(file);
    } catch (error) {
        if (error instanceof VornquixError) console.log(error.code, error.reason);
        return;
    }
    const seconds: number = song.duration;
    const warnings: string[] = song.warnings.concat(song.repairs);
    const player = new Player(song, {repeat: Infinity, volume: 0.8, levels: true});
    player.addEventListener('row', (event) => {
        const at: Position = event.detail;
        const text: string = song.rowText(at.pattern, at.row, {first: 0, width: 80});
        canvas.title = text + ' ' + warnings.length + ' ' + seconds;
    });
    player.addEventListener('ended', () => player.stop());
    await player.play();
    player.seek(10);
    player.seekOrder(2, 16);
    player.volume = 0.5;
    player.repeat = 2;
    const levels: Level[] = player.levels();
    const peak: number = levels[0].peakLeft;
    const state: 'playing' | 'paused' | 'stopped' | 'ended' = player.state;
    player.pause();
    const renderer = new Renderer(song, {rate: 48000});
    const frames: Int16Array = renderer.render(1024);
    const floats: Float32Array = renderer.renderFloat(1024);
    console.log(peak, state, frames.length, floats.length, renderer.positionAt(0)?.row, player.currentTime);
    renderer.free();
    player.destroy();
    song.free();
}
