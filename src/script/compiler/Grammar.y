/* The GS grammar in its reference form: an LALR(1) parser generated from it
   builds the syntax tree through TreeBuilder, as the hand-written parser
   does. The program uses the hand-written one; tests and fuzzing hold the two
   to the same trees, reports and results. The first syntax error ends the
   parse; there is no error recovery. */
%require "3.0"
%define api.pure full
%define api.prefix {gs_}
%parse-param {GSCompiler::TreeBuilder& B}
%lex-param {GSCompiler::TreeBuilder& B}
/* The dangling else: it belongs to the nearest if (shift). */
%expect 1

%code requires {
#include "script/compiler/ReferenceGrammar.h"
}

%code {
using namespace GSCompiler;

int gs_lex(GS_STYPE* value, TreeBuilder& B);
void gs_error(TreeBuilder& B, const char* message);

/* The state stack starts with room for 200 entries and doubles up to 10,000. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

/* A maker gives null only when memory ran out: the parse stops. */
#define NEED(value) do { if (!(value)) YYABORT; } while (0)
}

%union {
    GSCompiler::SyntaxNode* node;
    GSCompiler::NodeList list;
    int32_t number;
    GSCompiler::TokenText token;
}

%token KEYWORD_BREAK 258 KEYWORD_CASE 259 KEYWORD_CONTINUE 260 KEYWORD_DEFAULT 261 KEYWORD_ELSE 262
%token KEYWORD_FOR 263 KEYWORD_GOTO 264 KEYWORD_IF 265 KEYWORD_NULL 266 KEYWORD_RETURN 267
%token KEYWORD_SWITCH 268 KEYWORD_WHILE 269 KEYWORD_AND 270 KEYWORD_OR 271 KEYWORD_TRUE 272
%token KEYWORD_FALSE 273 KEYWORD_VOID 274 KEYWORD_BOOL 275 KEYWORD_INT 276 KEYWORD_FLOAT 277
%token KEYWORD_STRING 278 KEYWORD_OBJECT 279 KEYWORD_CLASS 280 KEYWORD_INCLUDE 281 KEYWORD_DEFINE 282
%token KEYWORD_STATIC 283 KEYWORD_PUBLIC 284 KEYWORD_NATIVE 285 KEYWORD_FINAL 286 KEYWORD_THREAD 287
%token KEYWORD_GAME 288 KEYWORD_SECURED 289 KEYWORD_SIZE 290 KEYWORD_ISCLASS 291 KEYWORD_COPY 292
%token KEYWORD_ME 293 KEYWORD_NEW 294 KEYWORD_CAST 295 KEYWORD_WAIT 296 KEYWORD_ON 297
%token <token> IDENTIFIER 298 CONSTANT_HEX 299 CONSTANT_INT 300 CONSTANT_CHAR 301 CONSTANT_FLOAT 302
%token <token> CONSTANT_STRING 303
%token SYMBOL_OP_DIM 304 SYMBOL_RIGHT_SHIFT 305 SYMBOL_LEFT_SHIFT 306 SYMBOL_INC 307 SYMBOL_DEC 308
%token SYMBOL_LTE 309 SYMBOL_GTE 310 SYMBOL_EQ 311 SYMBOL_NEQ 312 SYMBOL_ILLEGAL 313

%type <list> include_list class_declaration_list class_list declaration_list declarator_list
%type <list> parameter_list statement_list statement labeled_statement expression_statement
%type <list> expression argument_expression_list
%type <node> include_declaration include_file class_declaration declaration function_declaration
%type <node> function_prototype_declaration variable_declaration_list declarator type_specifier
%type <node> parameter compound_statement selection_statement iteration_statement jump_statement
%type <node> constant_expression assignment_expression binary_expression
%type <node> cast_expression unary_expression postfix_expression primary_expression new_expression
%type <node> identifier constant
%type <number> declaration_specifiers declaration_specifier primitive_type unary_operator
%type <list> parameters class_bases members

/* Binary operators, loosest first. */
%left KEYWORD_OR
%left KEYWORD_AND
%left '|'
%left '^'
%left '&'
%left SYMBOL_EQ SYMBOL_NEQ
%left '<' '>' SYMBOL_LTE SYMBOL_GTE
%left SYMBOL_LEFT_SHIFT SYMBOL_RIGHT_SHIFT
%left '+' '-'
%left '*' '/' '%'

%start program

%%

program
    : include_list class_declaration_list  { B.SetTopLevel(TreeBuilder::Join($1, $2)); }
    | class_declaration_list               { B.SetTopLevel($1); }
    ;

include_list
    : include_declaration               { $$ = TreeBuilder::One($1); }
    | include_list include_declaration  { $$ = TreeBuilder::Append($1, $2); }
    ;

include_declaration
    : KEYWORD_INCLUDE include_file  { NEED($$ = B.Declaration(DeclarationKind::Include, $2)); }
    ;

include_file
    : CONSTANT_STRING  { NEED($$ = B.IncludeName($1)); }
    ;

class_declaration_list
    : class_declaration                         { $$ = TreeBuilder::One($1); }
    | class_declaration_list class_declaration  { $$ = TreeBuilder::Append($1, $2); }
    ;

class_declaration
    : KEYWORD_CLASS identifier class_bases '{' members '}' ';'
        { NEED($$ = B.Declaration(DeclarationKind::Class, TreeBuilder::AsName($2), $3.first, $5.first)); }
    | declaration_specifiers KEYWORD_CLASS identifier class_bases '{' members '}' ';'
        {
            NEED($$ = B.Declaration(DeclarationKind::Class, TreeBuilder::AsName($3), $4.first, $6.first));
            TreeBuilder::OrFlags($$, $1);
        }
    ;

class_bases
    : %empty                    { $$ = NodeList{}; }
    | KEYWORD_ISCLASS class_list  { $$ = $2; }
    ;

members
    : %empty            { $$ = NodeList{}; }
    | declaration_list  { $$ = $1; }
    ;

class_list
    : identifier                 { $$ = TreeBuilder::One(TreeBuilder::AsName($1)); }
    | class_list ',' identifier  { $$ = TreeBuilder::Append($1, TreeBuilder::AsName($3)); }
    ;

declaration_list
    : declaration                   { $$ = TreeBuilder::One($1); }
    | declaration_list declaration  { $$ = TreeBuilder::Append($1, $2); }
    ;

declaration
    : function_declaration                                { $$ = $1; }
    | function_prototype_declaration                      { $$ = $1; }
    | variable_declaration_list                           { $$ = $1; TreeBuilder::OrFlags($$, NodeFlag::Member); }
    | declaration_specifiers function_declaration         { $$ = $2; TreeBuilder::OrFlags($$, $1); }
    | declaration_specifiers function_prototype_declaration  { $$ = $2; TreeBuilder::OrFlags($$, $1); }
    | declaration_specifiers variable_declaration_list
        { $$ = $2; TreeBuilder::OrFlags($$, $1 | NodeFlag::Member); }
    ;

declaration_specifiers
    : declaration_specifier                         { $$ = $1; }
    | declaration_specifiers declaration_specifier  { $$ = $1 | $2; }
    ;

declaration_specifier
    : KEYWORD_PUBLIC   { $$ = NodeFlag::Public; }
    | KEYWORD_NATIVE   { $$ = NodeFlag::Native; }
    | KEYWORD_FINAL    { $$ = NodeFlag::Final; }
    | KEYWORD_THREAD   { $$ = NodeFlag::Thread; }
    | KEYWORD_STATIC   { $$ = NodeFlag::Static; }
    | KEYWORD_GAME     { $$ = NodeFlag::Game; }
    | KEYWORD_SECURED  { $$ = NodeFlag::Secured; }
    | KEYWORD_DEFINE   { $$ = NodeFlag::Define; }
    ;

parameters
    : %empty          { $$ = NodeList{}; }
    | KEYWORD_VOID    { $$ = NodeList{}; }
    | parameter_list  { $$ = $1; }
    ;

function_prototype_declaration
    : type_specifier identifier '(' parameters ')' ';'
        { NEED($$ = B.Declaration(DeclarationKind::Prototype, $1, TreeBuilder::AsName($2), $4.first)); }
    ;

function_declaration
    : type_specifier identifier '(' parameters ')' compound_statement
        {
            TreeBuilder::OrFlags($6, NodeFlag::FunctionBody);
            NEED($$ = B.Declaration(DeclarationKind::Function, $1, TreeBuilder::AsName($2), $4.first, $6));
        }
    ;

variable_declaration_list
    : type_specifier declarator_list ';'  { NEED($$ = B.Declaration(DeclarationKind::VariableList, $1, $2.first)); }
    ;

declarator_list
    : declarator                      { $$ = TreeBuilder::One($1); }
    | declarator_list ',' declarator  { $$ = TreeBuilder::Append($1, $3); }
    ;

declarator
    : identifier
        { NEED($$ = B.Declaration(DeclarationKind::Declarator, TreeBuilder::AsName($1))); }
    | identifier '=' constant_expression
        { NEED($$ = B.Declaration(DeclarationKind::Declarator, TreeBuilder::AsName($1), $3)); }
    ;

type_specifier
    : primitive_type                      { NEED($$ = B.Type($1)); }
    | primitive_type SYMBOL_OP_DIM        { NEED($$ = B.Type($1 + TypeCode::ArrayOffset)); }
    | identifier                          { NEED($$ = B.Type(TypeCode::Object, TreeBuilder::AsName($1))); }
    | identifier SYMBOL_OP_DIM            { NEED($$ = B.Type(TypeCode::ObjectArray, TreeBuilder::AsName($1))); }
    ;

primitive_type
    : KEYWORD_VOID    { $$ = TypeCode::Void; }
    | KEYWORD_BOOL    { $$ = TypeCode::Bool; }
    | KEYWORD_INT     { $$ = TypeCode::Int; }
    | KEYWORD_FLOAT   { $$ = TypeCode::Float; }
    | KEYWORD_STRING  { $$ = TypeCode::String; }
    | KEYWORD_OBJECT  { $$ = TypeCode::Object; }
    ;

parameter_list
    : parameter                     { $$ = TreeBuilder::One($1); }
    | parameter_list ',' parameter  { $$ = TreeBuilder::Append($1, $3); }
    ;

parameter
    : type_specifier identifier  { NEED($$ = B.Declaration(DeclarationKind::Parameter, $1, TreeBuilder::AsName($2))); }
    ;

compound_statement
    : '{' '}'                 { NEED($$ = B.Statement(StatementKind::Compound)); }
    | '{' statement_list '}'  { NEED($$ = B.Statement(StatementKind::Compound, $2.first)); }
    ;

statement_list
    : statement                 { $$ = $1; }
    | statement_list statement  { $$ = TreeBuilder::Join($1, $2); }
    ;

statement
    : variable_declaration_list  { $$ = TreeBuilder::One($1); }
    | labeled_statement          { $$ = $1; }
    | compound_statement         { $$ = TreeBuilder::One($1); }
    | expression_statement       { $$ = $1; }
    | selection_statement        { $$ = TreeBuilder::One($1); }
    | iteration_statement        { $$ = TreeBuilder::One($1); }
    | jump_statement             { $$ = TreeBuilder::One($1); }
    ;

labeled_statement
    : identifier ':' statement
        {
            SyntaxNode* label;
            NEED(label = B.Statement(StatementKind::Label, TreeBuilder::AsName($1)));
            $$ = TreeBuilder::Labelled(label, $3);
        }
    | KEYWORD_CASE constant_expression ':' statement
        {
            SyntaxNode* label;
            NEED(label = B.Statement(StatementKind::Case, $2));
            $$ = TreeBuilder::Labelled(label, $4);
        }
    | KEYWORD_DEFAULT ':' statement
        {
            SyntaxNode* label;
            NEED(label = B.Statement(StatementKind::Default));
            $$ = TreeBuilder::Labelled(label, $3);
        }
    | KEYWORD_ON constant ',' constant ':' statement
        {
            SyntaxNode* label;
            NEED(label = B.Statement(StatementKind::On, $2, $4));
            $$ = TreeBuilder::Labelled(label, $6);
        }
    | KEYWORD_ON constant ',' constant ',' unary_expression ':' statement
        {
            SyntaxNode* label;
            NEED(label = B.Statement(StatementKind::On, $2, $4, $6));
            $$ = TreeBuilder::Labelled(label, $8);
        }
    ;

expression_statement
    : ';'             { $$ = NodeList{}; }
    | expression ';'  { $$ = $1; TreeBuilder::Mark($$, NodeFlag::ValueNotUsed); }
    ;

selection_statement
    : KEYWORD_IF '(' expression ')' statement
        { NEED($$ = B.Statement(StatementKind::If, $3.first, $5.first)); }
    | KEYWORD_IF '(' expression ')' statement KEYWORD_ELSE statement
        { NEED($$ = B.Statement(StatementKind::If, $3.first, $5.first, $7.first)); }
    | KEYWORD_SWITCH '(' expression ')' compound_statement
        { NEED($$ = B.Statement(StatementKind::Switch, $3.first, $5)); }
    | KEYWORD_WAIT '(' ')' compound_statement
        { NEED($$ = B.Statement(StatementKind::Wait, $4)); }
    ;

iteration_statement
    : KEYWORD_WHILE '(' expression ')' statement
        { NEED($$ = B.Statement(StatementKind::While, $3.first, $5.first)); }
    | KEYWORD_FOR '(' expression_statement expression_statement ')' statement
        {
            if ($4.last) $4.last->flags &= ~NodeFlag::ValueNotUsed;
            NEED($$ = B.Statement(StatementKind::For, $3.first, $4.first, $6.first));
        }
    | KEYWORD_FOR '(' expression_statement expression_statement expression ')' statement
        {
            if ($4.last) $4.last->flags &= ~NodeFlag::ValueNotUsed;
            TreeBuilder::Mark($5, NodeFlag::ValueNotUsed);
            NEED($$ = B.Statement(StatementKind::For, $3.first, $4.first, $7.first, $5.first));
        }
    ;

jump_statement
    : KEYWORD_GOTO identifier ';'       { NEED($$ = B.Statement(StatementKind::Goto, TreeBuilder::AsName($2))); }
    | KEYWORD_CONTINUE ';'              { NEED($$ = B.Statement(StatementKind::Continue)); }
    | KEYWORD_BREAK ';'                 { NEED($$ = B.Statement(StatementKind::Break)); }
    | KEYWORD_RETURN ';'                { NEED($$ = B.Statement(StatementKind::Return)); }
    | KEYWORD_RETURN expression ';'     { NEED($$ = B.Statement(StatementKind::Return, $2.first)); }
    ;

constant_expression
    : binary_expression  { $$ = $1; }
    ;

expression
    : assignment_expression  { $$ = TreeBuilder::One($1); }
    | expression ',' assignment_expression
        {
            /* Every operand but the last is evaluated for its effects only. */
            $1.last->flags |= NodeFlag::ValueNotUsed;
            $$ = TreeBuilder::Append($1, $3);
        }
    ;

assignment_expression
    : binary_expression                           { $$ = $1; }
    | unary_expression '=' assignment_expression  { NEED($$ = B.Operator(OperatorCode::Assign, $1, $3)); }
    ;

/* The binary operators in one rule, their grouping given by precedence:
   the same trees as one rule per level, without climbing every level for
   each operand. */
binary_expression
    : cast_expression                                      { $$ = $1; }
    | binary_expression KEYWORD_OR binary_expression       { NEED($$ = B.Operator(OperatorCode::Or, $1, $3)); }
    | binary_expression KEYWORD_AND binary_expression      { NEED($$ = B.Operator(OperatorCode::And, $1, $3)); }
    | binary_expression '|' binary_expression              { NEED($$ = B.Operator(OperatorCode::BitOr, $1, $3)); }
    | binary_expression '^' binary_expression              { NEED($$ = B.Operator(OperatorCode::BitXor, $1, $3)); }
    | binary_expression '&' binary_expression              { NEED($$ = B.Operator(OperatorCode::BitAnd, $1, $3)); }
    | binary_expression SYMBOL_EQ binary_expression        { NEED($$ = B.Operator(OperatorCode::Equal, $1, $3)); }
    | binary_expression SYMBOL_NEQ binary_expression       { NEED($$ = B.Operator(OperatorCode::NotEqual, $1, $3)); }
    | binary_expression '<' binary_expression              { NEED($$ = B.Operator(OperatorCode::Less, $1, $3)); }
    | binary_expression '>' binary_expression              { NEED($$ = B.Operator(OperatorCode::Greater, $1, $3)); }
    | binary_expression SYMBOL_LTE binary_expression       { NEED($$ = B.Operator(OperatorCode::LessEqual, $1, $3)); }
    | binary_expression SYMBOL_GTE binary_expression       { NEED($$ = B.Operator(OperatorCode::GreaterEqual, $1, $3)); }
    | binary_expression SYMBOL_LEFT_SHIFT binary_expression  { NEED($$ = B.Operator(OperatorCode::ShiftLeft, $1, $3)); }
    | binary_expression SYMBOL_RIGHT_SHIFT binary_expression { NEED($$ = B.Operator(OperatorCode::ShiftRight, $1, $3)); }
    | binary_expression '+' binary_expression              { NEED($$ = B.Operator(OperatorCode::Add, $1, $3)); }
    | binary_expression '-' binary_expression              { NEED($$ = B.Operator(OperatorCode::Subtract, $1, $3)); }
    | binary_expression '*' binary_expression              { NEED($$ = B.Operator(OperatorCode::Multiply, $1, $3)); }
    | binary_expression '/' binary_expression              { NEED($$ = B.Operator(OperatorCode::Divide, $1, $3)); }
    | binary_expression '%' binary_expression              { NEED($$ = B.Operator(OperatorCode::Modulo, $1, $3)); }
    ;

cast_expression
    : unary_expression  { $$ = $1; }
    | '(' primitive_type ')' cast_expression
        {
            SyntaxNode* type;
            NEED(type = B.Type($2));
            NEED($$ = B.Operator(OperatorCode::Cast, $4, type));
        }
    | '(' primitive_type SYMBOL_OP_DIM ')' cast_expression
        {
            SyntaxNode* type;
            NEED(type = B.Type($2 + TypeCode::ArrayOffset));
            NEED($$ = B.Operator(OperatorCode::Cast, $5, type));
        }
    | KEYWORD_CAST '<' type_specifier '>' cast_expression  { NEED($$ = B.Operator(OperatorCode::Cast, $5, $3)); }
    ;

unary_expression
    : postfix_expression                 { $$ = $1; }
    | SYMBOL_INC unary_expression        { NEED($$ = B.Operator(OperatorCode::PreIncrement, $2)); }
    | SYMBOL_DEC unary_expression        { NEED($$ = B.Operator(OperatorCode::PreDecrement, $2)); }
    | unary_operator cast_expression     { NEED($$ = B.Operator($1, $2)); }
    ;

unary_operator
    : '+'  { $$ = OperatorCode::Plus; }
    | '-'  { $$ = OperatorCode::Negate; }
    | '~'  { $$ = OperatorCode::Complement; }
    | '!'  { $$ = OperatorCode::Not; }
    ;

postfix_expression
    : primary_expression  { $$ = $1; }
    | postfix_expression '[' ',' assignment_expression ']'
        { NEED($$ = B.Operator(OperatorCode::Range, $1, nullptr, $4)); }
    | postfix_expression '[' assignment_expression ',' ']'
        { NEED($$ = B.Operator(OperatorCode::Range, $1, $3)); }
    | postfix_expression '[' assignment_expression ',' assignment_expression ']'
        { NEED($$ = B.Operator(OperatorCode::Range, $1, $3, $5)); }
    | postfix_expression '[' assignment_expression ']'
        { NEED($$ = B.Operator(OperatorCode::Index, $1, $3)); }
    | postfix_expression '(' ')'
        { NEED($$ = B.Expression(ExpressionKind::Call, $1)); }
    | postfix_expression '(' argument_expression_list ')'
        { NEED($$ = B.Expression(ExpressionKind::Call, $1, $3.first)); }
    | postfix_expression '.' identifier
        { NEED($$ = B.Operator(OperatorCode::Member, $1, TreeBuilder::AsMemberName($3))); }
    | postfix_expression SYMBOL_INC
        { NEED($$ = B.Operator(OperatorCode::PostIncrement, $1)); }
    | postfix_expression SYMBOL_DEC
        { NEED($$ = B.Operator(OperatorCode::PostDecrement, $1)); }
    | postfix_expression '.' KEYWORD_SIZE '(' ')'
        { NEED($$ = B.Operator(OperatorCode::Size, $1)); }
    | postfix_expression '.' KEYWORD_ISCLASS '(' identifier ')'
        { NEED($$ = B.Operator(OperatorCode::IsClass, $1, TreeBuilder::AsName($5))); }
    | postfix_expression '.' KEYWORD_COPY '(' assignment_expression ')'
        { NEED($$ = B.Operator(OperatorCode::Copy, $1, $5)); }
    ;

argument_expression_list
    : assignment_expression                               { $$ = TreeBuilder::One($1); }
    | argument_expression_list ',' assignment_expression  { $$ = TreeBuilder::Append($1, $3); }
    ;

primary_expression
    : identifier          { $$ = $1; }
    | KEYWORD_ME          { NEED($$ = B.Expression(ExpressionKind::Me)); }
    | KEYWORD_NULL        { NEED($$ = B.Expression(ExpressionKind::Null)); }
    | constant            { $$ = $1; }
    | new_expression      { $$ = $1; }
    | '(' expression ')'  { $$ = $2.first; }
    ;

new_expression
    : KEYWORD_NEW primitive_type '(' ')'
        {
            SyntaxNode* type;
            NEED(type = B.Type($2));
            NEED($$ = B.Operator(OperatorCode::New, type));
        }
    | KEYWORD_NEW primitive_type '(' argument_expression_list ')'
        {
            SyntaxNode* type;
            NEED(type = B.Type($2));
            NEED($$ = B.Operator(OperatorCode::New, type, nullptr, $4.first));
        }
    | KEYWORD_NEW primitive_type '[' expression ']'
        {
            SyntaxNode* type;
            NEED(type = B.Type($2 + TypeCode::ArrayOffset));
            NEED($$ = B.Operator(OperatorCode::New, type, $4.first));
        }
    | KEYWORD_NEW identifier '(' ')'
        {
            SyntaxNode* type;
            NEED(type = B.Type(TypeCode::Object, TreeBuilder::AsName($2)));
            NEED($$ = B.Operator(OperatorCode::New, type));
        }
    | KEYWORD_NEW identifier '(' argument_expression_list ')'
        {
            SyntaxNode* type;
            NEED(type = B.Type(TypeCode::Object, TreeBuilder::AsName($2)));
            NEED($$ = B.Operator(OperatorCode::New, type, nullptr, $4.first));
        }
    | KEYWORD_NEW identifier '[' expression ']'
        {
            SyntaxNode* type;
            NEED(type = B.Type(TypeCode::ObjectArray, TreeBuilder::AsName($2)));
            NEED($$ = B.Operator(OperatorCode::New, type, $4.first));
        }
    ;

identifier
    : IDENTIFIER  { NEED($$ = B.Identifier($1)); }
    ;

constant
    : CONSTANT_HEX     { NEED($$ = B.Constant(CONSTANT_HEX, $1)); }
    | CONSTANT_INT     { NEED($$ = B.Constant(CONSTANT_INT, $1)); }
    | CONSTANT_CHAR    { NEED($$ = B.Constant(CONSTANT_CHAR, $1)); }
    | CONSTANT_FLOAT   { NEED($$ = B.Constant(CONSTANT_FLOAT, $1)); }
    | CONSTANT_STRING  { NEED($$ = B.Constant(CONSTANT_STRING, $1)); }
    | KEYWORD_TRUE     { NEED($$ = B.Bool(true)); }
    | KEYWORD_FALSE    { NEED($$ = B.Bool(false)); }
    ;

%%

int gs_lex(GS_STYPE* value, TreeBuilder& B) {
    return B.NextToken(&value->token);
}

void gs_error(TreeBuilder& B, const char* message) {
    B.SyntaxError(message);
}

namespace GSCompiler {
int ParseWithReferenceGrammar(TreeBuilder& builder) { return gs_parse(builder); }
}
