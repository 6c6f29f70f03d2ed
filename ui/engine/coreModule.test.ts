// The wasm module's TypeScript face is written by hand; this keeps it in step with
// the embind declarations in core/wasm/Bindings*.cpp, both ways and with arities, so a
// binding renamed or dropped on one side fails here instead of at a user's click.
import { readdirSync, readFileSync } from 'node:fs';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const bindingsDir = new URL('../../core/wasm/', import.meta.url);
const declarationPath = new URL('./coreModule.ts', import.meta.url);

interface Surface {
  methods: Map<string, number>;
  statics: Map<string, number>;
}

/** Top-level commas of a parameter list, ignoring those inside <...> and (...). */
function arity(params: string): number {
  if (!params.trim()) return 0;
  let depth = 0;
  let count = 1;
  for (const c of params) {
    if (c === '<' || c === '(') depth++;
    else if (c === '>' || c === ')') depth--;
    else if (c === ',' && depth === 0) count++;
  }
  return count;
}

/** The functions a `class_<Cpp>("Js")` chain registers, with their C++ parameter counts. */
function boundSurface(source: string, cppClass: string): Surface {
  const start = source.indexOf(`class_<${cppClass}>(`);
  if (start < 0) throw new Error(`no class_<${cppClass}> in the bindings`);
  const chain = source.slice(start, source.indexOf(';', start));
  const bodyStart = source.indexOf(`class ${cppClass} {`);
  if (bodyStart < 0) throw new Error(`no class ${cppClass} in the bindings`);
  const body = source.slice(bodyStart, source.indexOf('\n};', bodyStart));
  const surface: Surface = { methods: new Map(), statics: new Map() };
  for (const m of chain.matchAll(/\.(function|class_function)\("(\w+)",\s*&\w+::(\w+)(?:,\s*allow_raw_pointers\(\))?\)/g)) {
    const [, kind, jsName, cppName] = m as unknown as [string, string, string, string];
    const decl = new RegExp(`\\b${cppName}\\(([^)]*)\\)\\s*(?:const\\s*)?\\{`).exec(body);
    if (!decl) throw new Error(`no definition of ${cppClass}::${cppName}`);
    (kind === 'function' ? surface.methods : surface.statics).set(jsName, arity(decl[1] ?? ''));
  }
  return surface;
}

function members(node: ts.InterfaceDeclaration | ts.TypeLiteralNode): Map<string, number> {
  const out = new Map<string, number>();
  for (const member of node.members) {
    if (!ts.isMethodSignature(member) || !member.name || !ts.isIdentifier(member.name)) continue;
    if (member.name.text === 'delete') continue; // every embind object has it
    out.set(member.name.text, member.parameters.length);
  }
  return out;
}

function declaredSurface(source: ts.SourceFile, handle: string, moduleKey: string): Surface {
  let methods: Map<string, number> | null = null;
  let statics = new Map<string, number>();
  source.forEachChild((node) => {
    if (!ts.isInterfaceDeclaration(node)) return;
    if (node.name.text === handle) methods = members(node);
    if (node.name.text === 'CoreModule') {
      for (const member of node.members) {
        if (ts.isPropertySignature(member) && member.name.getText(source) === moduleKey && member.type && ts.isTypeLiteralNode(member.type))
          statics = members(member.type);
      }
    }
  });
  if (!methods) throw new Error(`no interface ${handle} in coreModule.ts`);
  return { methods, statics };
}

/**
 * A `class_<Cpp>("Js")` chain whose functions are free functions or lambdas taking the
 * object first (the bindings files beside Bindings.cpp): JS arity is one less.
 */
function boundFreeSurface(source: string, cppClass: string): Map<string, number> {
  const start = source.indexOf(`class_<${cppClass}>(`);
  if (start < 0) throw new Error(`no class_<${cppClass}> in the bindings`);
  const chain = source.slice(start, source.indexOf('\n}', start));
  const out = new Map<string, number>();
  for (const m of chain.matchAll(/\.function\(\s*"(\w+)",\s*(?:\+\[\]\(([^)]*)\)|&(\w+))/g)) {
    const [, jsName, lambdaParams, fnName] = m as unknown as [string, string, string | undefined, string | undefined];
    let params = lambdaParams;
    if (params === undefined) {
      const decl = new RegExp(`\\b${fnName}\\(([^)]*)\\)\\s*\\{`).exec(source);
      if (!decl) throw new Error(`no definition of ${fnName}`);
      params = decl[1] ?? '';
    }
    out.set(jsName, arity(params) - 1);
  }
  return out;
}

// Every binding file of the document's module: Bindings.cpp and the Bindings<Area>.cpp beside it.
const bindings = readdirSync(bindingsDir)
  .filter((name) => /^Bindings\w*\.cpp$/.test(name))
  .map((name) => readFileSync(new URL(name, bindingsDir), 'utf8'))
  .join('\n');
const otherBindings = readdirSync(bindingsDir)
  .filter((name) => /^Bindings\w+\.cpp$/.test(name))
  .map((name) => readFileSync(new URL(name, bindingsDir), 'utf8'));
const declaration = ts.createSourceFile('coreModule.ts', readFileSync(declarationPath, 'utf8'), ts.ScriptTarget.Latest, true);

describe('the core module declaration matches its bindings', () => {
  it.each([
    ['CoreHandle', 'WasmCore', 'SketchCore'],
    ['BrushPreviewerHandle', 'BrushPreviewer', 'BrushPreviewer'],
    ['StampPicturesHandle', 'StampPictures', 'StampPictures'],
    ['BrushStudioHandle', 'BrushStudio', 'BrushStudio'],
    ['LiquifyHandle', 'WasmLiquify', 'Liquify'],
  ])('%s ↔ class_<%s>', (handle, cppClass, moduleKey) => {
    const bound = boundSurface(bindings, cppClass);
    const declared = declaredSurface(declaration, handle, moduleKey);
    expect(bound.methods.size).toBeGreaterThan(0);
    expect(Object.fromEntries(declared.methods)).toEqual(Object.fromEntries(bound.methods));
    expect(Object.fromEntries(declared.statics)).toEqual(Object.fromEntries(bound.statics));
  });

  it('SketchDocumentHandle ↔ class_<pm::SketchCore> of the selection bindings', () => {
    const source = otherBindings.find((text) => text.includes('class_<pm::SketchCore>('));
    expect(source).toBeDefined();
    const bound = boundFreeSurface(source ?? '', 'pm::SketchCore');
    const declared = declaredSurface(declaration, 'SketchDocumentHandle', 'SketchDocument');
    expect(bound.size).toBeGreaterThan(0);
    expect(Object.fromEntries(declared.methods)).toEqual(Object.fromEntries(bound));
  });

  it('counts parameters the way the bindings are written', () => {
    expect(arity('')).toBe(0);
    expect(arity('std::vector<std::string> const& ids, std::map<int, int> m')).toBe(2);
    expect(arity('double x, double y, double pressure')).toBe(3);
  });
});
